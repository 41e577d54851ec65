import { ChevronRight, Crown, Plus } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { AgentConfig } from '../../shell/commands';
import { bindingChips } from './agentsLogic';

function AgentEntry({ agent, selected, onSelect }: { agent: AgentConfig; selected: boolean; onSelect: () => void }) {
  const { t } = useTranslation();
  const { chips, more } = bindingChips(agent.bindings);
  return (
    <button
      type="button"
      data-testid="agent-item"
      data-agent-id={agent.id}
      aria-current={selected || undefined}
      onClick={onSelect}
      className={`flex w-full items-center gap-3 rounded-xl border bg-[var(--bg-card)] p-3 text-left shadow-[var(--shadow-card)] transition-colors hover:bg-[var(--bg-card-hover)] focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
        selected ? 'border-ravl-500 ring-1 ring-ravl-500' : 'border-[var(--border-primary)]'
      }`}
    >
      <div className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl bg-[var(--bg-elevated)] text-2xl">{agent.emoji}</div>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className="truncate text-sm font-semibold text-[var(--text-primary)]" data-testid="agent-item-name">
            {agent.name}
          </span>
          {agent.isDefault && <Crown size={14} className="shrink-0 text-yellow-500" data-testid="agent-crown" aria-label={t('agents.identity.main')} />}
        </div>
        <p className="truncate text-xs text-[var(--text-secondary)]">{agent.theme ?? agent.id}</p>
        {chips.length > 0 && (
          <div className="mt-1.5 flex flex-wrap gap-1">
            {chips.map((chip, i) => (
              <span
                key={i}
                data-testid="agent-chip"
                className="rounded-md bg-[var(--bg-elevated)] px-1.5 py-0.5 text-[11px] leading-none text-[var(--text-secondary)]"
              >
                {chip.emoji} {chip.channel}
              </span>
            ))}
            {more > 0 && (
              <span data-testid="agent-chip-more" className="rounded-md bg-[var(--bg-elevated)] px-1.5 py-0.5 text-[11px] leading-none text-[var(--text-secondary)]">
                +{more}
              </span>
            )}
          </div>
        )}
      </div>
      <ChevronRight size={16} className="shrink-0 text-[var(--text-tertiary)]" />
    </button>
  );
}

export function AgentList({
  agents,
  selectedId,
  onSelect,
  onCreate,
}: {
  agents: AgentConfig[];
  selectedId: string | null;
  onSelect: (agent: AgentConfig) => void;
  onCreate: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="space-y-2" data-testid="agents-list">
      {agents.map((agent, i) => (
        // Ids are unique in a sound document; the index keeps a broken one renderable.
        <AgentEntry key={`${agent.id}:${i}`} agent={agent} selected={agent.id === selectedId} onSelect={() => onSelect(agent)} />
      ))}
      <button
        type="button"
        data-testid="agents-new"
        onClick={onCreate}
        className="flex w-full items-center justify-center gap-2 rounded-xl border-2 border-dashed border-[var(--border-primary)] p-3 text-sm font-medium text-[var(--text-secondary)] transition-colors hover:border-ravl-500 hover:text-ravl-500 focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500"
      >
        <Plus size={16} />
        {t('agents.newAgent')}
      </button>
    </div>
  );
}
