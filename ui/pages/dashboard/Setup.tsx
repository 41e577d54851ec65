import { ArrowRight, CheckCircle2, Cpu, ExternalLink, Loader2, Package, RefreshCw } from 'lucide-react';
import { m } from 'motion/react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { logText } from '../../i18n';
import { callQuiet } from '../../shell/api';
import type { EnvironmentStatus } from '../../shell/commands';
import { setupLogger } from '../../shell/loggers';
import { openOrExplain } from '../../shell/opener';
import {
  checkEnvironment,
  installNodejs,
  installRavlin,
  messageText,
  type InstallOutcome,
  type WizardMessage,
} from './setupLogic';

const NODE_DOWNLOAD_URL = 'https://nodejs.org/en/download';
const COMPLETE_DELAY_MS = 1500;

type Step = 'check' | 'install' | 'complete';

function InstallButton({
  testId,
  busy,
  disabled,
  title,
  onClick,
}: {
  testId: string;
  busy: boolean;
  disabled: boolean;
  title?: string;
  onClick: () => void;
}) {
  const { t } = useTranslation();
  return (
    <button type="button" className="btn-primary py-1.5" data-testid={testId} disabled={disabled} title={title} onClick={onClick}>
      {busy && <Loader2 size={14} className="animate-spin" />}
      {busy ? t('setup.installing') : t('setup.install')}
    </button>
  );
}

function Row({
  testId,
  icon,
  ok,
  name,
  detail,
  action,
}: {
  testId: string;
  icon: React.ReactNode;
  ok: boolean;
  name: string;
  detail: React.ReactNode;
  action: React.ReactNode;
}) {
  return (
    <div className="flex items-center justify-between rounded-xl bg-[var(--bg-card)] p-4" data-testid={testId} data-ok={ok ? 'true' : 'false'}>
      <div className="flex items-center gap-3">
        <div
          className={`flex h-10 w-10 items-center justify-center rounded-lg ${
            ok ? 'bg-green-500/15 text-green-500' : 'bg-red-500/15 text-red-500'
          }`}
        >
          {icon}
        </div>
        <div>
          <div className="text-sm font-medium text-[var(--text-primary)]">{name}</div>
          <div className="text-xs text-[var(--text-secondary)]">{detail}</div>
        </div>
      </div>
      {ok ? <CheckCircle2 size={22} className="text-green-500" /> : action}
    </div>
  );
}

export function Setup({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation();
  const [env, setEnv] = useState<EnvironmentStatus | null>(null);
  const [checking, setChecking] = useState(true);
  const [installing, setInstalling] = useState<'nodejs' | 'ravlin' | null>(null);
  const [message, setMessage] = useState<WizardMessage | null>(null);
  const [step, setStep] = useState<Step>('check');
  const completeTimer = useRef<number | undefined>(undefined);
  const onCompleteRef = useRef(onComplete);
  onCompleteRef.current = onComplete;

  const runCheck = useCallback(async () => {
    setChecking(true);
    setMessage(null);
    const outcome = await checkEnvironment(callQuiet, setupLogger);
    if (outcome.ok) {
      setEnv(outcome.status);
      if (outcome.status.ready) {
        setStep('complete');
        window.clearTimeout(completeTimer.current);
        completeTimer.current = window.setTimeout(() => onCompleteRef.current(), COMPLETE_DELAY_MS);
      } else {
        setStep('install');
      }
    } else {
      setMessage(outcome.message);
    }
    setChecking(false);
  }, []);

  useEffect(() => {
    setupLogger.info(logText('setupMounted'));
    void runCheck();
    return () => window.clearTimeout(completeTimer.current);
  }, [runCheck]);

  const install = async (type: 'nodejs' | 'ravlin') => {
    setInstalling(type);
    setMessage(null);
    let outcome: InstallOutcome;
    try {
      outcome = await (type === 'nodejs' ? installNodejs : installRavlin)(callQuiet, setupLogger);
    } finally {
      setInstalling(null);
    }
    if (outcome.recheck) await runCheck();
    else setMessage(outcome.message);
  };

  const messageBox = message && (
    <div
      className="rounded-lg border border-yellow-500/30 bg-yellow-500/10 p-3 text-sm text-yellow-700 dark:text-yellow-300"
      data-testid="setup-message"
      role="status"
    >
      {messageText(message, t)}
    </div>
  );

  const body = () => {
    if (checking && !env) {
      return (
        <div className="flex items-center gap-3 py-4 text-sm text-[var(--text-secondary)]" data-testid="setup-checking">
          <Loader2 size={18} className="animate-spin text-ravl-500" />
          {t('setup.checkingEnv')}
        </div>
      );
    }
    if (step === 'complete') {
      return (
        <div className="flex flex-col items-center gap-2 py-6 text-center" data-testid="setup-complete">
          <m.div initial={{ scale: 0 }} animate={{ scale: 1 }} transition={{ type: 'spring', stiffness: 260, damping: 18 }}>
            <CheckCircle2 size={48} className="text-green-500" />
          </m.div>
          <div className="text-base font-semibold text-[var(--text-primary)]">{t('setup.envReady')}</div>
          <div className="text-sm text-[var(--text-secondary)]">{t('setup.envReadyDesc')}</div>
        </div>
      );
    }
    if (step === 'install' && env) {
      const nodeOk = env.node_installed && env.node_version_ok;
      const busy = installing !== null;
      return (
        <div className="space-y-3">
          <Row
            testId="setup-node-row"
            icon={<Cpu size={20} />}
            ok={nodeOk}
            name="Node.js"
            detail={
              env.node_version ? (
                <>
                  {env.node_version} {env.node_version_ok ? '✓' : `(${t('setup.needsV22')})`}
                </>
              ) : (
                t('setup.notInstalled')
              )
            }
            action={
              <InstallButton
                testId="setup-install-nodejs"
                busy={installing === 'nodejs'}
                disabled={busy}
                onClick={() => void install('nodejs')}
              />
            }
          />
          <Row
            testId="setup-ravlin-row"
            icon={<Package size={20} />}
            ok={env.ravlin_installed}
            name="Ravlin"
            detail={env.ravlin_version ?? t('setup.notInstalled')}
            action={
              <InstallButton
                testId="setup-install-ravlin"
                busy={installing === 'ravlin'}
                disabled={busy || !env.node_version_ok}
                title={env.node_version_ok ? undefined : t('setup.nodeFirst')}
                onClick={() => void install('ravlin')}
              />
            }
          />
          {messageBox}
          <div className="flex items-center gap-3 pt-1">
            <button
              type="button"
              className="btn-secondary"
              data-testid="setup-recheck"
              disabled={checking || busy}
              onClick={() => void runCheck()}
            >
              <RefreshCw size={16} className={checking ? 'animate-spin' : ''} />
              {t('setup.recheck')}
            </button>
            {env.ready && (
              <button type="button" className="btn-primary" data-testid="setup-get-started" onClick={() => onCompleteRef.current()}>
                {t('setup.getStarted')}
                <ArrowRight size={16} />
              </button>
            )}
          </div>
          <a
            href={NODE_DOWNLOAD_URL}
            target="_blank"
            rel="noreferrer"
            data-testid="setup-download-nodejs"
            onClick={(e) => {
              e.preventDefault();
              void openOrExplain(NODE_DOWNLOAD_URL, 'link');
            }}
            className="inline-flex items-center gap-1 text-xs text-ravl-500 hover:text-ravl-600"
          >
            {t('setup.downloadNodejs')}
            <ExternalLink size={12} />
          </a>
        </div>
      );
    }
    return messageBox;
  };

  return <div data-testid="setup-body">{body()}</div>;
}
