import { AlertTriangle, FileCode, FolderOpen, Globe, Loader2, Save, Shield, Trash2, User } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { setLanguage, supportedLanguage } from '../../i18n';
import { callQuiet } from '../../shell/api';
import { openOrExplain } from '../../shell/opener';
import type { InstallResult, ManagerSettings } from '../../shell/commands';
import { Card, Field, Toggle } from '../../shell/controls';
import {
  DEFAULT_SETTINGS,
  LANGUAGES,
  loadSettings,
  openConfigDir,
  saveSettings,
  TIMEZONES,
  timezoneLabel,
  uninstall,
  UNINSTALL_CLOSE_MS,
} from './settingsLogic';
import { BackgroundCard } from './BackgroundCard';
import { BackupCard } from './BackupCard';
import { HistoryCard } from './HistoryCard';
import { Select } from './Select';
import { UninstallDialog } from './UninstallDialog';

export interface SettingsPageProps {
  // Asks the shell to check the environment again (after the tool is removed).
  onEnvironmentChange: () => void;
}

function SwitchRow({ title, line, checked, disabled, testId, onChange }: {
  title: string;
  line: string;
  checked: boolean;
  disabled: boolean;
  testId: string;
  onChange: (v: boolean) => void;
}) {
  return (
    <div className="flex items-center justify-between gap-4 rounded-xl bg-[var(--bg-elevated)]/50 p-4">
      <div>
        <div className="text-sm font-medium text-[var(--text-primary)]">{title}</div>
        <div className="text-xs text-[var(--text-secondary)]">{line}</div>
      </div>
      <Toggle checked={checked} onChange={onChange} label={title} disabled={disabled} testId={testId} />
    </div>
  );
}

function SectionCard({ testId, icon, title, description, children }: {
  testId: string;
  icon: ReactNode;
  title: string;
  description: string;
  children: ReactNode;
}) {
  return (
    <Card className="p-6" testId={testId} title={title} description={description} icon={icon}>
      {children}
    </Card>
  );
}

export function SettingsPage({ onEnvironmentChange }: SettingsPageProps) {
  const { t, i18n } = useTranslation();
  const [form, setForm] = useState<ManagerSettings>(DEFAULT_SETTINGS);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [uninstalling, setUninstalling] = useState(false);
  const [outcome, setOutcome] = useState<InstallResult | null>(null);
  const closeTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    let live = true;
    void loadSettings(callQuiet).then((loaded) => {
      if (!live) return;
      if (loaded.ok) setForm(loaded.settings);
      else setLoadError(loaded.error);
      setLoading(false);
    });
    return () => {
      live = false;
      window.clearTimeout(closeTimer.current);
    };
  }, []);

  const set = <K extends keyof ManagerSettings>(key: K, value: ManagerSettings[K]) => setForm((f) => ({ ...f, [key]: value }));

  const save = async () => {
    setSaving(true);
    const result = await saveSettings(callQuiet, form);
    setSaving(false);
    if (result.ok) {
      setLoadError(null);
      window.alert(t('settings.settingsSaved'));
    } else {
      window.alert(t('settings.saveFailed', { error: result.error }));
    }
  };

  const closeDialog = useCallback(() => {
    window.clearTimeout(closeTimer.current);
    setDialogOpen(false);
    setOutcome(null);
  }, []);

  const runUninstall = async () => {
    setUninstalling(true);
    setOutcome(null);
    const result = await uninstall(callQuiet, t);
    setOutcome(result);
    setUninstalling(false);
    if (result.success) {
      onEnvironmentChange();
      closeTimer.current = window.setTimeout(closeDialog, UNINSTALL_CLOSE_MS);
    }
  };

  return (
    <div className="mx-auto max-w-3xl space-y-6 pb-2">
      <SectionCard
        testId="settings-language"
        icon={<Globe size={20} />}
        title={t('settings.language')}
        description={t('settings.languageDesc')}
      >
        <Field label={t('settings.displayLanguage')}>
          {(input) => (
            <Select
              {...input}
              data-testid="settings-language-select"
              value={supportedLanguage(i18n.language) ?? 'zh'}
              onChange={(e) => void setLanguage(supportedLanguage(e.target.value) ?? 'zh', i18n)}
            >
              {LANGUAGES.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.label}
                </option>
              ))}
            </Select>
          )}
        </Field>
      </SectionCard>

      <SectionCard testId="settings-identity" icon={<User size={20} />} title={t('settings.identity')} description={t('settings.identityDesc')}>
        <div className="space-y-4">
          {loadError && (
            <p className="rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-red-700 dark:text-red-300" data-testid="settings-load-error">
              {t('settings.loadFailed', { error: loadError })}
            </p>
          )}
          <Field label={t('settings.assistantName')}>
            {(input) => (
              <input
                {...input}
                className="input"
                data-testid="settings-assistant-name"
                placeholder="Ravlo"
                value={form.assistant_name}
                disabled={loading}
                onChange={(e) => set('assistant_name', e.target.value)}
              />
            )}
          </Field>
          <Field label={t('settings.yourName')}>
            {(input) => (
              <input
                {...input}
                className="input"
                data-testid="settings-user-name"
                placeholder={t('settings.yourNamePlaceholder')}
                value={form.user_name}
                disabled={loading}
                onChange={(e) => set('user_name', e.target.value)}
              />
            )}
          </Field>
          <Field label={t('settings.timezone')}>
            {(input) => (
              <Select
                {...input}
                data-testid="settings-timezone"
                value={form.timezone}
                disabled={loading}
                onChange={(e) => set('timezone', e.target.value)}
              >
                {/* A zone stored by hand that the list lacks stays selectable. */}
                {!TIMEZONES.some((z) => z.zone === form.timezone) && <option value={form.timezone}>{form.timezone}</option>}
                {TIMEZONES.map((z) => (
                  <option key={z.zone} value={z.zone}>
                    {timezoneLabel(z.zone, t)}
                  </option>
                ))}
              </Select>
            )}
          </Field>
        </div>
      </SectionCard>

      <SectionCard testId="settings-security" icon={<Shield size={20} />} title={t('settings.security')} description={t('settings.securityDesc')}>
        <div className="space-y-3">
          <SwitchRow
            title={t('settings.whitelist')}
            line={t('settings.whitelistDesc')}
            checked={form.whitelist_enabled}
            disabled={loading}
            testId="settings-whitelist"
            onChange={(v) => set('whitelist_enabled', v)}
          />
          <SwitchRow
            title={t('settings.fileAccess')}
            line={t('settings.fileAccessDesc')}
            checked={form.file_access_enabled}
            disabled={loading}
            testId="settings-file-access"
            onChange={(v) => set('file_access_enabled', v)}
          />
        </div>
      </SectionCard>

      <BackgroundCard />

      <HistoryCard />

      <BackupCard />

      <SectionCard testId="settings-advanced" icon={<FileCode size={20} />} title={t('settings.advanced')} description={t('settings.advancedDesc')}>
        <button
          type="button"
          className="btn-secondary flex-col items-start gap-0.5"
          data-testid="settings-open-config"
          onClick={() => void openConfigDir(callQuiet, (dir) => openOrExplain(dir, 'folder'))}
        >
          <span className="flex items-center gap-2">
            <FolderOpen size={16} />
            {t('settings.openConfigDir')}
          </span>
          <span className="font-mono text-xs text-[var(--text-secondary)]">~/.ravlin</span>
        </button>
      </SectionCard>

      <div className="card border-red-500/40 p-6" data-testid="settings-danger">
        <div className="mb-4 flex items-center gap-3">
          <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-red-500/15 text-red-500">
            <AlertTriangle size={20} />
          </div>
          <div>
            <h2 className="text-lg font-semibold text-red-600 dark:text-red-400">{t('settings.danger')}</h2>
            <p className="text-sm text-[var(--text-secondary)]">{t('settings.dangerDesc')}</p>
          </div>
        </div>
        <button
          type="button"
          className="flex w-full items-center gap-3 rounded-xl border border-red-500/30 bg-red-500/5 p-4 text-left transition-colors hover:bg-red-500/10"
          data-testid="settings-uninstall"
          onClick={() => setDialogOpen(true)}
        >
          <Trash2 size={18} className="shrink-0 text-red-500" />
          <span>
            <span className="block text-sm font-medium text-red-600 dark:text-red-400">{t('settings.uninstall')}</span>
            <span className="block text-xs text-[var(--text-secondary)]">{t('settings.uninstallDesc')}</span>
          </span>
        </button>
      </div>

      <div className="flex justify-end">
        <button type="button" className="btn-primary" data-testid="settings-save" disabled={saving || loading} onClick={save}>
          {saving ? <Loader2 size={16} className="animate-spin" /> : <Save size={16} />}
          {t('settings.saveSettings')}
        </button>
      </div>

      {dialogOpen && <UninstallDialog running={uninstalling} outcome={outcome} onConfirm={runUninstall} onClose={closeDialog} />}
    </div>
  );
}
