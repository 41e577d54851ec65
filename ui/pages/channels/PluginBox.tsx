import { CheckCircle2, Loader2, Package, RefreshCw, TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { PluginStatus } from '../../shell/commands';
import type { PluginKind } from './channelsLogic';

const TEXTS = {
  feishu: {
    checking: 'channels.fixed.feishuChecking',
    installed: 'channels.fixed.feishuInstalled',
    needed: 'channels.fixed.feishuNeeded',
    detail: 'channels.fixed.feishuNeededDetail',
    package: '@quillmoss/feishu',
    command: 'ravlin plugins install @quillmoss/feishu',
  },
  qqbot: {
    checking: 'channels.fixed.qqbotChecking',
    installed: 'channels.fixed.qqbotInstalled',
    needed: 'channels.fixed.qqbotNeeded',
    detail: 'channels.fixed.qqbotNeededDetail',
    package: '@ferrowyn/qqbot',
    command: 'ravlin plugins install @ferrowyn/qqbot@latest',
  },
};

interface Props {
  kind: PluginKind;
  status: PluginStatus | null;
  checking: boolean;
  installing: boolean;
  onInstall: () => void;
  onRefresh: () => void;
}

export function PluginBox({ kind, status, checking, installing, onInstall, onRefresh }: Props) {
  const { t } = useTranslation();
  const texts = TEXTS[kind];
  if (checking && !installing) {
    return (
      <div data-testid="plugin-box" data-state="checking" className="flex items-center gap-2 rounded-xl border border-[var(--border-primary)] p-4 text-sm text-[var(--text-secondary)]">
        <Loader2 size={16} className="animate-spin" />
        {t(texts.checking)}
      </div>
    );
  }
  if (status?.installed) {
    return (
      <div data-testid="plugin-box" data-state="installed" className="flex items-center gap-3 rounded-xl border border-green-500/30 bg-green-500/10 p-4">
        <Package size={20} className="shrink-0 text-green-500" />
        <div className="min-w-0 flex-1">
          <p className="font-medium text-green-600 dark:text-green-400">{t(texts.installed)}</p>
          <p className="truncate text-xs text-[var(--text-secondary)]" data-testid="plugin-version">
            {status.plugin_name || texts.package}
            {status.version ? ` v${status.version}` : ''}
          </p>
        </div>
        <CheckCircle2 size={20} className="shrink-0 text-green-500" />
      </div>
    );
  }
  return (
    <div data-testid="plugin-box" data-state="missing" className="space-y-3 rounded-xl border border-amber-500/30 bg-amber-500/10 p-4">
      <div className="flex gap-3">
        <TriangleAlert size={20} className="mt-0.5 shrink-0 text-amber-500" />
        <div>
          <p className="font-medium text-amber-600 dark:text-amber-400">{t(texts.needed)}</p>
          <p className="text-sm text-[var(--text-secondary)]">{t(texts.detail)}</p>
        </div>
      </div>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="btn-primary flex items-center gap-2" data-testid="plugin-install" disabled={installing} onClick={onInstall}>
          {installing ? <Loader2 size={16} className="animate-spin" /> : <Package size={16} />}
          {installing ? t('channels.feishu.installing') : t('channels.feishu.installPlugin')}
        </button>
        <button type="button" className="btn-secondary flex items-center gap-2" data-testid="plugin-refresh" disabled={checking} onClick={onRefresh}>
          <RefreshCw size={16} className={checking ? 'animate-spin' : ''} />
          {t('channels.feishu.refreshStatus')}
        </button>
      </div>
      <p className="text-xs text-[var(--text-secondary)]">
        {t('channels.fixed.manualInstall')}
        <code className="rounded bg-[var(--bg-code)] px-1.5 py-0.5 font-mono text-[var(--text-primary)]">{texts.command}</code>
      </p>
    </div>
  );
}
