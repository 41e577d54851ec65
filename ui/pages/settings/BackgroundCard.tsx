import { AlertTriangle, Info, Loader2, Power } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { isDesktopShell } from '../../shell/bridge';
import type { BackgroundSettings } from '../../shell/commands';
import { Card, Toggle } from '../../shell/controls';
import { useChanges } from '../../shell/serviceStatus';
import { available, changeBackground, keepNotes, loadBackground, SWITCHES, unavailableText, type BackgroundSwitch } from './backgroundLogic';

const TEXT: Record<BackgroundSwitch, { title: string; line: string; testId: string }> = {
  keep_gateway_running: { title: 'settings.keepGateway', line: 'settings.keepGatewayDesc', testId: 'settings-bg-keep' },
  start_manager_at_login: { title: 'settings.startAtLogin', line: 'settings.startAtLoginDesc', testId: 'settings-bg-login' },
  close_to_tray: { title: 'settings.closeToTray', line: 'settings.closeToTrayDesc', testId: 'settings-bg-tray' },
};

// The three background switches, each showing the state read back from the
// system; a switch that cannot be used here is disabled with the reason.
export function BackgroundCard() {
  const { t } = useTranslation();
  const [settings, setSettings] = useState<BackgroundSettings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState<BackgroundSwitch | null>(null);

  useEffect(() => {
    let live = true;
    void loadBackground(callQuiet).then((read) => {
      if (!live) return;
      if (read.ok) setSettings(read.settings);
      else setError(t('settings.bgLoadFailed', { error: read.error }));
    });
    return () => {
      live = false;
    };
  }, [t]);

  // Changed elsewhere (`call`, systemctl, another window): read again,
  // quietly, unless a switch of this card is being applied.
  const reread = useCallback(() => {
    void loadBackground(callQuiet).then((read) => {
      if (read.ok) setSettings(read.settings);
    });
  }, []);
  useChanges('background', reread, isDesktopShell() && applying === null);

  const change = async (key: BackgroundSwitch, on: boolean) => {
    setApplying(key);
    setError(null);
    const result = await changeBackground(callQuiet, key, on);
    if (result.ok) {
      setSettings(result.settings);
    } else {
      setError(t('settings.bgChangeFailed', { error: result.error }));
      // Show what the system holds now, not the switch as it was pressed.
      const read = await loadBackground(callQuiet);
      if (read.ok) setSettings(read.settings);
    }
    setApplying(null);
  };

  return (
    <Card className="p-6" testId="settings-background" title={t('settings.background')} description={t('settings.backgroundDesc')} icon={<Power size={20} />}>
      <div className="space-y-3">
        {error && (
          <p className="flex items-start gap-2 rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-red-700 dark:text-red-300" data-testid="settings-bg-error">
            <AlertTriangle size={16} className="mt-0.5 shrink-0" />
            <span>{error}</span>
          </p>
        )}
        {SWITCHES.map((key) => {
          const text = TEXT[key];
          const reason = settings ? unavailableText(settings, key, t) : null;
          const notes = settings && key === 'keep_gateway_running' ? keepNotes(settings, t) : [];
          return (
            <div key={key} className="rounded-xl bg-[var(--bg-elevated)]/50 p-4" data-testid={`${text.testId}-row`}>
              <div className="flex items-center justify-between gap-4">
                <div>
                  <div className="text-sm font-medium text-[var(--text-primary)]">{t(text.title)}</div>
                  <div className="text-xs text-[var(--text-secondary)]">{t(text.line)}</div>
                </div>
                <div className="flex items-center gap-2">
                  {(applying === key || !settings) && !error && (
                    <span className="flex items-center gap-1 text-xs text-[var(--text-tertiary)]">
                      <Loader2 size={14} className="animate-spin" />
                      {applying === key ? t('settings.bgApplying') : t('settings.bgReading')}
                    </span>
                  )}
                  <Toggle
                    checked={settings?.[key] ?? false}
                    onChange={(on) => void change(key, on)}
                    label={t(text.title)}
                    disabled={!settings || applying !== null || !available(settings, key)}
                    testId={text.testId}
                  />
                </div>
              </div>
              {reason && (
                <p className="mt-2 text-xs text-amber-700 dark:text-amber-300" data-testid={`${text.testId}-reason`}>
                  {reason}
                </p>
              )}
              {notes.map((note) => (
                <p
                  key={note.text}
                  className={`mt-2 flex items-start gap-1.5 text-xs ${note.kind === 'warning' ? 'text-amber-700 dark:text-amber-300' : 'text-[var(--text-secondary)]'}`}
                  data-testid={`${text.testId}-${note.kind}`}
                >
                  {note.kind === 'warning' ? <AlertTriangle size={14} className="mt-0.5 shrink-0" /> : <Info size={14} className="mt-0.5 shrink-0" />}
                  <span>{note.text}</span>
                </p>
              ))}
            </div>
          );
        })}
      </div>
    </Card>
  );
}
