import { Archive, Download, FolderOpen, LifeBuoy, Loader2, Upload } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { errorText, openExternal } from '../../shell/bridge';
import type { BackupPreview } from '../../shell/commands';
import { Card, Checkbox } from '../../shell/controls';
import { ChangeList } from './ChangeList';
import { Problem } from './HistoryCard';
import { attempt, folderOf, type Outcome } from './historyLogic';

type Busy = 'export' | 'preview' | 'apply' | 'bundle' | null;

// A written file's path, with a way to its folder.
function Written({ label, path, testId }: { label: string; path: string; testId: string }) {
  const { t } = useTranslation();
  const [error, setError] = useState<string | null>(null);
  const open = async () => {
    setError(null);
    try {
      await openExternal(folderOf(path));
    } catch (e) {
      setError(t('history.openFailed', { error: errorText(e) }));
    }
  };
  return (
    <div className="space-y-1 rounded-lg bg-[var(--bg-elevated)]/50 p-3 text-sm" data-testid={testId}>
      <div className="text-[var(--text-secondary)]">{label}</div>
      <div className="flex items-center gap-2">
        <code className="min-w-0 flex-1 select-all break-all font-mono text-xs text-[var(--text-primary)]" data-testid={`${testId}-path`}>
          {path}
        </code>
        <button type="button" className="btn-secondary shrink-0" onClick={() => void open()}>
          <FolderOpen size={14} />
          {t('history.openFolder')}
        </button>
      </div>
      {error && <p className="text-xs text-red-700 dark:text-red-300">{error}</p>}
    </div>
  );
}

// Backup to one file, restoring from it with a preview first, and the
// diagnostics bundle.
export function BackupCard() {
  const { t } = useTranslation();
  const [busy, setBusy] = useState<Busy>(null);
  const [withSecrets, setWithSecrets] = useState(false);
  const [exported, setExported] = useState<Outcome<string> | null>(null);
  const [source, setSource] = useState('');
  const [preview, setPreview] = useState<Outcome<BackupPreview> | null>(null);
  const [applied, setApplied] = useState<Outcome<BackupPreview> | null>(null);
  const [bundle, setBundle] = useState<Outcome<string> | null>(null);

  const run = async <T,>(what: Busy, task: () => Promise<Outcome<T>>, into: (o: Outcome<T>) => void) => {
    setBusy(what);
    into(await task());
    setBusy(null);
  };

  const exportBackup = () =>
    run('export', () => attempt<'export_backup'>(() => callQuiet('export_backup', { withSecrets })), (o) => {
      setExported(o);
      if (o.ok) setSource(o.value);
    });
  const previewRestore = () => {
    setApplied(null);
    return run('preview', () => attempt<'import_backup'>(() => callQuiet('import_backup', { path: source.trim(), apply: false })), setPreview);
  };
  const applyRestore = () =>
    run('apply', () => attempt<'import_backup'>(() => callQuiet('import_backup', { path: source.trim(), apply: true })), (o) => {
      setApplied(o);
      if (o.ok) setPreview(null);
    });
  const makeBundle = () => run('bundle', () => attempt<'create_diagnostics_bundle'>(() => callQuiet('create_diagnostics_bundle')), setBundle);

  const changing = preview?.ok ? preview.value.files.some((f) => !f.identical) : false;
  const spinner = (what: Busy, icon: ReactNode) => (busy === what ? <Loader2 size={16} className="animate-spin" /> : icon);

  return (
    <Card className="p-6" testId="settings-backup" title={t('history.backupTitle')} description={t('history.backupDescription')} icon={<Archive size={20} />}>
      <div className="space-y-6">
        <section className="space-y-3">
          <h3 className="text-sm font-semibold text-[var(--text-primary)]">{t('history.exportTitle')}</h3>
          <Checkbox checked={withSecrets} onChange={setWithSecrets} testId="backup-with-secrets">
            {t('history.withSecrets')}
          </Checkbox>
          <p className="text-xs text-[var(--text-tertiary)]">{t('history.withSecretsHint')}</p>
          <button type="button" className="btn-secondary" data-testid="backup-export" disabled={busy !== null} onClick={() => void exportBackup()}>
            {spinner('export', <Download size={16} />)}
            {busy === 'export' ? t('history.exporting') : t('history.export')}
          </button>
          {exported?.ok && <Written label={t('history.exported')} path={exported.value} testId="backup-exported" />}
          {exported && !exported.ok && <Problem text={t('history.exportFailed', { error: exported.error })} testId="backup-export-error" />}
        </section>

        <section className="space-y-3">
          <h3 className="text-sm font-semibold text-[var(--text-primary)]">{t('history.importTitle')}</h3>
          <label className="block text-sm text-[var(--text-secondary)]" htmlFor="backup-source">
            {t('history.importPath')}
          </label>
          <div className="flex gap-2">
            <input
              id="backup-source"
              className="input min-w-0 flex-1 font-mono text-xs"
              data-testid="backup-source"
              placeholder={t('history.importPlaceholder')}
              value={source}
              onChange={(e) => {
                setSource(e.target.value);
                setPreview(null);
              }}
            />
            <button type="button" className="btn-secondary shrink-0" data-testid="backup-preview" disabled={busy !== null || !source.trim()} onClick={() => void previewRestore()}>
              {spinner('preview', <Upload size={16} />)}
              {busy === 'preview' ? t('history.previewing') : t('history.preview')}
            </button>
          </div>
          {preview && !preview.ok && <Problem text={t('history.previewFailed', { error: preview.error })} testId="backup-preview-error" />}
          {preview?.ok && (
            <div className="space-y-3" data-testid="backup-preview-result">
              {preview.value.files.map((f) => (
                <div key={f.file} className="space-y-2">
                  <div className="text-sm">
                    <code className="font-mono text-[var(--text-primary)]">{f.file}</code>{' '}
                    <span className="text-[var(--text-secondary)]">{f.identical ? t('history.unchanged') : t('history.fileChanges')}</span>
                  </div>
                  {f.changes.length > 0 && (
                    <ChangeList
                      changes={f.changes}
                      beforeLabel={t('history.current')}
                      afterLabel={t('history.fromBackup')}
                      kindLabels={{ added: t('history.willAdd'), removed: t('history.willRemove'), changed: t('history.willChange') }}
                      testId="backup-change"
                    />
                  )}
                </div>
              ))}
              <SecretNotes title={t('history.keptSecrets')} items={preview.value.kept_secrets} />
              <SecretNotes title={t('history.missingSecrets')} items={preview.value.missing_secrets} />
              {changing ? (
                <div className="flex justify-end">
                  <button type="button" className="btn-primary" data-testid="backup-apply" disabled={busy !== null} onClick={() => void applyRestore()}>
                    {spinner('apply', <Upload size={16} />)}
                    {busy === 'apply' ? t('history.applying') : t('history.apply')}
                  </button>
                </div>
              ) : (
                <p className="text-sm text-[var(--text-secondary)]">{t('history.nothingToRestore')}</p>
              )}
            </div>
          )}
          {applied?.ok && (
            <p className="text-sm text-green-700 dark:text-green-400" role="status" data-testid="backup-applied">
              {t('history.applied')}
            </p>
          )}
          {applied && !applied.ok && <Problem text={t('history.applyFailed', { error: applied.error })} testId="backup-apply-error" />}
        </section>

        <section className="space-y-3">
          <h3 className="text-sm font-semibold text-[var(--text-primary)]">{t('history.bundleTitle')}</h3>
          <p className="text-xs text-[var(--text-tertiary)]">{t('history.bundleHint')}</p>
          <button type="button" className="btn-secondary" data-testid="bundle-create" disabled={busy !== null} onClick={() => void makeBundle()}>
            {spinner('bundle', <LifeBuoy size={16} />)}
            {busy === 'bundle' ? t('history.bundling') : t('history.bundle')}
          </button>
          {bundle?.ok && <Written label={t('history.bundled')} path={bundle.value} testId="bundle-written" />}
          {bundle && !bundle.ok && <Problem text={t('history.bundleFailed', { error: bundle.error })} testId="bundle-error" />}
        </section>
      </div>
    </Card>
  );
}

function SecretNotes({ title, items }: { title: string; items: string[] }) {
  if (items.length === 0) return null;
  return (
    <div className="text-xs text-[var(--text-secondary)]">
      <div>{title}</div>
      <ul className="ml-4 list-disc font-mono">
        {items.map((i) => (
          <li key={i}>{i}</li>
        ))}
      </ul>
    </div>
  );
}
