import { CheckCircle2, Folder, Monitor, Package, Cpu, XCircle } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { serviceApi } from '../../shell/api';
import { isDesktopShell } from '../../shell/bridge';
import type { EnvironmentStatus, SystemInfo } from '../../shell/commands';
import { Card } from '../../shell/controls';
import { osDisplayName } from './format';

function Row({ icon, label, children, testId }: { icon: ReactNode; label: string; children: ReactNode; testId: string }) {
  return (
    <div className="flex items-center gap-3">
      <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-[var(--bg-elevated)] text-[var(--text-secondary)]">{icon}</div>
      <div className="min-w-0 flex-1">
        <div className="text-xs text-[var(--text-tertiary)]">{label}</div>
        <div className="flex min-w-0 items-center gap-1.5 text-sm text-[var(--text-primary)]" data-testid={testId}>
          {children}
        </div>
      </div>
    </div>
  );
}

// Fetched at mount and again whenever the environment status changes (the
// setup wizard finished, an update ran), so it never shows a stale "not installed".
export function SystemInfoCard({ envStatus }: { envStatus: EnvironmentStatus | null }) {
  const { t } = useTranslation();
  const inShell = isDesktopShell();
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [loading, setLoading] = useState(inShell);

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    serviceApi
      .getSystemInfo()
      .then((value) => live && setInfo(value), () => {})
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [inShell, envStatus]);

  return (
    <Card className="p-6" testId="system-info">
      <h2 className="mb-4 text-lg font-semibold text-[var(--text-primary)]">{t('systemInfo.title')}</h2>
      {loading ? (
        <div className="space-y-3" data-testid="system-info-loading">
          {[0, 1, 2].map((i) => (
            <div key={i} className="h-8 animate-pulse rounded-lg bg-[var(--bg-elevated)]" />
          ))}
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <Row icon={<Monitor size={16} />} label={t('systemInfo.os')} testId="sysinfo-os">
            <span>{info?.os ? `${osDisplayName(info.os)} ${info.os_version ?? ''}`.trim() : '--'}</span>
            {info?.arch && <span className="text-[var(--text-tertiary)]">({info.arch})</span>}
          </Row>
          <Row icon={<Package size={16} />} label="Ravlin" testId="sysinfo-ravlin">
            {info?.ravlin_installed ? (
              <CheckCircle2 size={14} className="shrink-0 text-green-500" aria-hidden />
            ) : (
              <XCircle size={14} className="shrink-0 text-red-500" aria-hidden />
            )}
            <span>
              {info?.ravlin_version || (info?.ravlin_installed ? t('systemInfo.installed') : t('systemInfo.notInstalled'))}
            </span>
          </Row>
          <Row icon={<Cpu size={16} />} label="Node.js" testId="sysinfo-node">
            <span>{info?.node_version || '--'}</span>
          </Row>
          <Row icon={<Folder size={16} />} label={t('systemInfo.configDir')} testId="sysinfo-config-dir">
            <span className="truncate font-mono text-xs" title={info?.config_dir}>
              {info?.config_dir || '--'}
            </span>
          </Row>
        </div>
      )}
    </Card>
  );
}
