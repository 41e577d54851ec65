import { Check, Copy, FolderOpen, Link2, X } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { IconButton } from './controls';
import { openNotice } from './opener';

// Says that a folder or link could not be opened, with the path or address
// in a field to copy from.
export function OpenNotice() {
  const { t } = useTranslation();
  const failure = useSyncExternalStore(openNotice.subscribe, openNotice.get, openNotice.get);
  const [copied, setCopied] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    setCopied(false);
    field.current?.select();
  }, [failure]);

  if (!failure) return null;
  const lead = failure.browser
    ? t(failure.kind === 'folder' ? 'app.openFolderInBrowser' : 'app.openLinkBlocked')
    : t(failure.kind === 'folder' ? 'app.openFolderFailed' : 'app.openLinkFailed');

  const copy = async () => {
    field.current?.select();
    try {
      await navigator.clipboard.writeText(failure.target);
      setCopied(true);
    } catch {
      // No clipboard here (an insecure page, say): the text stays selected for Ctrl+C.
      setCopied(false);
    }
  };

  return (
    <div
      role="alert"
      className="fixed right-6 bottom-6 z-40 w-[min(28rem,calc(100vw-3rem))] space-y-2 rounded-xl border border-[var(--border-primary)] bg-[var(--bg-card)] p-4 text-sm shadow-[var(--shadow-card-hover)]"
      data-testid="open-notice"
      data-kind={failure.kind}
    >
      <div className="flex items-start gap-2">
        {failure.kind === 'folder' ? (
          <FolderOpen size={18} className="mt-0.5 shrink-0 text-amber-500" aria-hidden />
        ) : (
          <Link2 size={18} className="mt-0.5 shrink-0 text-amber-500" aria-hidden />
        )}
        <p className="min-w-0 flex-1 text-[var(--text-primary)]">
          {lead}
          {failure.error && <span className="mt-1 block text-xs text-[var(--text-secondary)]">{failure.error}</span>}
        </p>
        <IconButton className="-my-1 -mr-2 p-1" label={t('app.close')} testId="open-notice-close" onClick={() => openNotice.set(null)}>
          <X size={14} aria-hidden />
        </IconButton>
      </div>
      <div className="flex gap-2">
        <input
          ref={field}
          readOnly
          className="input font-mono text-xs"
          aria-label={failure.kind === 'folder' ? t('app.pathToCopy') : t('app.addressToCopy')}
          data-testid="open-notice-target"
          value={failure.target}
          onFocus={(e) => e.currentTarget.select()}
        />
        <button type="button" className="btn-secondary shrink-0 px-3" data-testid="open-notice-copy" onClick={() => void copy()}>
          {copied ? <Check size={16} aria-hidden /> : <Copy size={16} aria-hidden />}
          {copied ? t('app.copied') : t('app.copy')}
        </button>
      </div>
    </div>
  );
}
