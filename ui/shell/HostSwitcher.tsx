import { Server, Settings2 } from 'lucide-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { isDesktopShell } from './bridge';
import { LOCAL_HOST, setCurrentHost, useCurrentHost, useKnownHosts } from './hosts';
import { loadHosts } from '../pages/hosts/hostsLogic';

// The sidebar's choice of machine: every page then shows and changes it.
export function HostSwitcher({ onManage }: { onManage: () => void }) {
  const { t } = useTranslation();
  const host = useCurrentHost();
  const hosts = useKnownHosts();

  useEffect(() => {
    if (isDesktopShell()) void loadHosts().catch(() => {});
  }, []);

  return (
    <div className="flex shrink-0 items-center gap-2 px-4 pb-2 short:pb-1" data-testid="host-switcher">
      <label className="sr-only" htmlFor="host-switcher-select">
        {t('hosts.switcher')}
      </label>
      <Server size={16} aria-hidden className="shrink-0 text-[var(--text-tertiary)]" />
      <select
        id="host-switcher-select"
        className="input h-8 min-w-0 flex-1 py-0 text-sm"
        data-testid="host-switcher-select"
        value={host}
        onChange={(e) => setCurrentHost(e.target.value)}
      >
        {hosts.map((h) => (
          <option key={h.name} value={h.name}>
            {h.name === LOCAL_HOST ? t('hosts.local') : h.name}
          </option>
        ))}
      </select>
      {/* An icon, so the machine's name keeps the room in every language. */}
      <button
        type="button"
        className="icon-btn shrink-0"
        data-testid="host-switcher-manage"
        title={t('hosts.manage')}
        aria-label={t('hosts.manage')}
        onClick={onManage}
      >
        <Settings2 size={16} aria-hidden />
      </button>
    </div>
  );
}
