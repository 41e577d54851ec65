import { Check, ChevronRight, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { ChannelConfig } from '../../shell/commands';
import { ChannelIcon } from './ChannelIcon';
import { channelType } from './channelTypes';
import { displayName, isConfigured } from './channelsLogic';

interface Props {
  channels: ChannelConfig[];
  selectedId: string | null;
  onSelect: (channel: ChannelConfig) => void;
}

export function ChannelList({ channels, selectedId, onSelect }: Props) {
  const { t } = useTranslation();
  return (
    <div className="space-y-2" data-testid="channel-list">
      <h2 className="mb-3 text-lg font-semibold text-[var(--text-primary)]">{t('channels.fixed.heading')}</h2>
      {channels.map((channel) => {
        const def = channelType(channel.channel_type);
        const configured = isConfigured(channel);
        const selected = channel.id === selectedId;
        return (
          <button
            key={channel.id}
            type="button"
            data-testid={`channel-item-${channel.id}`}
            data-configured={configured}
            aria-pressed={selected}
            onClick={() => onSelect(channel)}
            className={`flex w-full items-center gap-3 rounded-xl border bg-[var(--bg-card)] p-3 text-left transition-colors hover:bg-[var(--bg-card-hover)] focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
              selected ? 'border-ravl-500' : 'border-[var(--border-primary)]'
            }`}
          >
            <span className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-lg ${def?.tile ?? 'bg-[var(--bg-elevated)] text-[var(--text-secondary)]'}`}>
              <ChannelIcon name={def?.icon} size={18} />
            </span>
            <span className="min-w-0 flex-1">
              <span className="block truncate text-sm font-medium text-[var(--text-primary)]">{displayName(channel, t)}</span>
              {configured ? (
                <span className="flex items-center gap-1 text-xs text-green-500">
                  <Check size={12} />
                  {t('channels.configured')}
                </span>
              ) : (
                <span className="flex items-center gap-1 text-xs text-[var(--text-tertiary)]">
                  <X size={12} />
                  {t('channels.fixed.notConfigured')}
                </span>
              )}
            </span>
            <ChevronRight size={16} className="shrink-0 text-[var(--text-tertiary)]" />
          </button>
        );
      })}
    </div>
  );
}
