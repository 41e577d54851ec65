import { CheckCircle2, Loader2, Plus, RefreshCw, Server, Trash2, XCircle } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../shell/bridge';
import { callOn } from '../../shell/api';
import type { HostTest } from '../../shell/commands';
import { Card, Field } from '../../shell/controls';
import { LOCAL_HOST, setCurrentHost, useCurrentHost, useKnownHosts } from '../../shell/hosts';
import { deleteHost, describeTest, gatewayStates, loadHosts, saveHost, type GatewayState } from './hostsLogic';

function TextField({ label, hint, testId, value, onChange, placeholder }: {
  label: string;
  hint?: string;
  testId: string;
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
}) {
  return (
    <Field label={label} required hint={hint}>
      {(input) => (
        <input {...input} className="input" data-testid={testId} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
      )}
    </Field>
  );
}

function stateText(state: GatewayState, t: (key: string) => string): string {
  if (state.kind === 'error') return state.message;
  if (state.kind === 'checking') return t('hosts.checking');
  return state.kind === 'running' ? t('hosts.gatewayRunning') : t('hosts.gatewayStopped');
}

// Every machine with its gateway state, and the saved list.
export function HostsPage() {
  const { t } = useTranslation();
  const hosts = useKnownHosts();
  const current = useCurrentHost();
  const [states, setStates] = useState<Record<string, GatewayState>>({});
  const [tests, setTests] = useState<Record<string, HostTest | 'running'>>({});
  const [name, setName] = useState('');
  const [ssh, setSsh] = useState('');
  const [formError, setFormError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const refresh = useCallback(async () => {
    try {
      const list = await loadHosts();
      await gatewayStates(list, (host, state) => setStates((s) => ({ ...s, [host]: state })));
    } catch (error) {
      setFormError(errorText(error));
    }
  }, []);

  useEffect(() => void refresh(), [refresh]);

  const test = async (host: string) => {
    setTests((s) => ({ ...s, [host]: 'running' }));
    const result = await callOn(LOCAL_HOST, 'test_host', { name: host }).catch(
      (error): HostTest => ({
        ok: false, reachable: false, authenticated: false, version: null, rtt_ms: null,
        error: errorText(error), error_code: 'failed', fingerprint: null,
      }),
    );
    setTests((s) => ({ ...s, [host]: result }));
  };

  const add = async (e: React.FormEvent) => {
    e.preventDefault();
    setSaving(true);
    setFormError(null);
    try {
      await saveHost(name, ssh);
      const saved = name.trim();
      setName('');
      setSsh('');
      void gatewayStates([{ name: saved, ssh: null, local: false }], (host, state) => setStates((s) => ({ ...s, [host]: state })));
    } catch (error) {
      setFormError(errorText(error));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (host: string) => {
    if (!window.confirm(t('hosts.removeConfirm', { name: host }))) return;
    try {
      await deleteHost(host);
    } catch (error) {
      setFormError(errorText(error));
    }
  };

  return (
    <div className="space-y-6" data-testid="hosts-page">
      <Card
        className="p-6"
        testId="hosts-overview"
        title={t('hosts.overview')}
        description={t('hosts.overviewHint')}
        icon={<Server size={20} aria-hidden />}
        actions={
          <button type="button" className="btn-secondary" data-testid="hosts-refresh" onClick={() => void refresh()}>
            <RefreshCw size={16} aria-hidden />
            {t('hosts.refresh')}
          </button>
        }
      >
        <ul className="divide-y divide-[var(--border-primary)]">
          {hosts.map((h) => {
            const state = states[h.name] ?? { kind: 'checking' };
            const result = tests[h.name];
            const shown = result && result !== 'running' ? describeTest(result, t) : null;
            return (
              <li key={h.name} className="py-3" data-testid={`host-row-${h.name}`}>
                <div className="flex flex-wrap items-center gap-3">
                  <span
                    className={`status-dot ${state.kind === 'running' ? 'running' : state.kind === 'checking' ? 'checking' : 'stopped'}`}
                    aria-hidden
                  />
                  <div className="min-w-0 flex-1">
                    <div className="text-sm font-medium text-[var(--text-primary)]">
                      {h.local ? t('hosts.local') : h.name}
                      {h.name === current && (
                        <span className="ml-2 rounded bg-ravl-500/10 px-1.5 py-0.5 text-xs text-ravl-500">{t('hosts.current')}</span>
                      )}
                    </div>
                    <div className="truncate text-xs text-[var(--text-secondary)]">{h.ssh ?? ''}</div>
                  </div>
                  <span className="text-sm text-[var(--text-secondary)]" data-testid={`host-state-${h.name}`} data-state={state.kind}>
                    {stateText(state, t)}
                  </span>
                  {h.name !== current && (
                    <button type="button" className="btn-secondary" data-testid={`host-switch-${h.name}`} onClick={() => setCurrentHost(h.name)}>
                      {t('hosts.switchTo')}
                    </button>
                  )}
                  {!h.local && (
                    <>
                      <button
                        type="button"
                        className="btn-secondary"
                        data-testid={`host-test-${h.name}`}
                        disabled={result === 'running'}
                        onClick={() => void test(h.name)}
                      >
                        {result === 'running' ? <Loader2 size={16} className="animate-spin" aria-hidden /> : null}
                        {result === 'running' ? t('hosts.testing') : t('hosts.test')}
                      </button>
                      <button
                        type="button"
                        className="icon-btn"
                        title={t('hosts.remove')}
                        aria-label={t('hosts.remove')}
                        data-testid={`host-delete-${h.name}`}
                        onClick={() => void remove(h.name)}
                      >
                        <Trash2 size={16} aria-hidden />
                      </button>
                    </>
                  )}
                </div>
                {shown && (
                  <div
                    className={`mt-2 flex items-start gap-2 text-xs ${shown.ok ? 'text-green-600' : 'text-red-600'}`}
                    data-testid={`host-test-result-${h.name}`}
                    role="status"
                  >
                    {shown.ok ? <CheckCircle2 size={14} aria-hidden /> : <XCircle size={14} aria-hidden />}
                    <div className="min-w-0 space-y-0.5 break-words">
                      {shown.lines.map((line, i) => (
                        <div key={i}>{line}</div>
                      ))}
                    </div>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      </Card>

      <Card className="p-6" testId="hosts-add" title={t('hosts.add')} icon={<Plus size={20} aria-hidden />}>
        <form className="grid gap-4 md:grid-cols-2" onSubmit={add}>
          <TextField label={t('hosts.name')} testId="host-name" value={name} onChange={setName} placeholder={t('hosts.namePlaceholder')} />
          <TextField
            label={t('hosts.ssh')}
            hint={t('hosts.sshHint')}
            testId="host-ssh"
            value={ssh}
            onChange={setSsh}
            placeholder={t('hosts.sshPlaceholder')}
          />
          <div className="flex items-center gap-3 md:col-span-2">
            <button type="submit" className="btn-primary" data-testid="host-save" disabled={saving || !name.trim() || !ssh.trim()}>
              {t('hosts.save')}
            </button>
            {formError && (
              <span className="text-sm text-red-600" role="alert" data-testid="host-form-error">
                {formError}
              </span>
            )}
          </div>
        </form>
      </Card>
    </div>
  );
}
