import { Loader2, Users } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import type { AgentConfig } from '../../shell/commands';
import { Card } from '../../shell/controls';
import { AgentEditor } from './AgentEditor';
import { AgentList } from './AgentList';
import {
  createAgent,
  deleteAgent,
  loadAgents,
  modelChoices,
  saveAgent,
  setDefaultAgent,
  type Outcome,
  type ResultBox,
} from './agentsLogic';
import { CreateAgentDialog } from './CreateAgentDialog';
import { ResultMessage } from './parts';

function NothingSelected() {
  const { t } = useTranslation();
  return (
    <Card className="flex flex-col items-center justify-center gap-3 p-12 text-center" testId="agents-empty">
      <Users size={40} className="text-[var(--text-tertiary)]" />
      <p className="text-base font-medium text-[var(--text-primary)]">{t('agents.empty.title')}</p>
      <p className="text-sm text-[var(--text-secondary)]">
        {t('agents.empty.orClick')} "{t('agents.newAgent')}" {t('agents.empty.createNew')}
      </p>
    </Card>
  );
}

export function AgentsPage() {
  const { t } = useTranslation();
  const [agents, setAgents] = useState<AgentConfig[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editor, setEditor] = useState<AgentConfig | null>(null);
  // Bumped whenever the editor copy is replaced, so its typed-text fields start again.
  const [revision, setRevision] = useState(0);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [settingDefault, setSettingDefault] = useState(false);
  const [box, setBox] = useState<ResultBox | null>(null);
  const [creating, setCreating] = useState(false);
  const [models, setModels] = useState<{ choices: string[]; primary: string | null }>({ choices: [], primary: null });

  const replaceEditor = (agent: AgentConfig | null) => {
    setEditor(agent);
    setRevision((r) => r + 1);
  };

  const apply = (outcome: Outcome) => {
    if (outcome.reloaded) {
      setAgents(outcome.reloaded.agents);
      setLoadError(outcome.reloaded.error);
    }
    if (outcome.editor !== undefined) replaceEditor(outcome.editor);
    setBox(outcome.box);
  };

  useEffect(() => {
    let live = true;
    void loadAgents(callQuiet, console).then(({ agents, error }) => {
      if (!live) return;
      setAgents(agents);
      setLoadError(error);
      setLoaded(true);
    });
    void modelChoices(callQuiet, console).then((m) => live && setModels(m));
    return () => {
      live = false;
    };
  }, []);

  const select = (agent: AgentConfig) => {
    setSelectedId(agent.id);
    setBox(null);
    replaceEditor(structuredClone(agent));
  };

  const save = async () => {
    if (!editor) return;
    setSaving(true);
    setBox(null);
    apply(await saveAgent(callQuiet, console, t, editor));
    setSaving(false);
  };

  const remove = async () => {
    if (!editor) return;
    setDeleting(true);
    setBox(null);
    const outcome = await deleteAgent(callQuiet, console, t, editor);
    if (outcome.editor === null) setSelectedId(null);
    apply(outcome);
    setDeleting(false);
  };

  const makeDefault = async () => {
    if (!selectedId) return;
    setSettingDefault(true);
    apply(await setDefaultAgent(callQuiet, console, t, selectedId, agents));
    setSettingDefault(false);
  };

  const closeDialog = useCallback(() => setCreating(false), []);

  const create = async (agent: AgentConfig) => {
    setCreating(false);
    setBox(null);
    const outcome = await createAgent(callQuiet, console, agent);
    if (outcome.reloaded) setSelectedId(agent.id);
    apply(outcome);
  };

  if (!loaded)
    return (
      <div className="flex h-full items-center justify-center" data-testid="agents-loading">
        <Loader2 size={32} className="animate-spin text-ravl-500" />
      </div>
    );

  return (
    <div className="mx-auto max-w-5xl">
      <div className="grid gap-6 lg:grid-cols-3">
        <div className="space-y-3 lg:sticky lg:top-0 lg:self-start">
          {loadError && <ResultMessage box={{ success: false, message: t('agents.loadFailed', { error: loadError }) }} testId="agents-load-error" />}
          <AgentList agents={agents} selectedId={selectedId} onSelect={select} onCreate={() => setCreating(true)} />
        </div>
        <div className="space-y-4 lg:col-span-2">
          {editor ? (
            <AgentEditor
              key={`${editor.id}:${revision}`}
              agent={editor}
              onChange={setEditor}
              models={models.choices}
              primaryModel={models.primary}
              saving={saving}
              deleting={deleting}
              settingDefault={settingDefault}
              box={box}
              onSave={save}
              onDelete={remove}
              onSetDefault={makeDefault}
            />
          ) : (
            <>
              {/* Without an editor (after a delete, a failed creation) the result shows here. */}
              {box && <ResultMessage box={box} />}
              <NothingSelected />
            </>
          )}
        </div>
      </div>
      {creating && <CreateAgentDialog agents={agents} onCancel={closeDialog} onCreate={create} />}
    </div>
  );
}
