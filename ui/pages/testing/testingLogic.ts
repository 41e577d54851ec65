// The testing page's decisions: one doctor run and its counters.
import { logText } from '../../i18n';
import { errorText } from '../../shell/bridge';
import type { Call, DoctorCheck } from '../../shell/commands';
import type { Logger } from '../../shell/logger';

type Translate = (key: string, options?: Record<string, unknown>) => string;

export interface Counts {
  total: number;
  passed: number;
  failed: number;
}

export function countChecks(checks: readonly DoctorCheck[]): Counts {
  const passed = checks.filter((c) => c.passed).length;
  return { total: checks.length, passed, failed: checks.length - passed };
}

// The doctor's checks in answer order; a failed call becomes one failed
// check carrying the error.
export async function runDiagnostics(invoke: Call, log: Logger, t: Translate): Promise<DoctorCheck[]> {
  log.action(logText('doctorRun'));
  log.info(logText('doctorStart'));
  try {
    const checks = await invoke('run_doctor');
    log.info(logText('doctorDone', { count: checks.length }));
    log.state(logText('doctorResult'), countChecks(checks));
    return checks;
  } catch (error) {
    log.error(logText('doctorFailed'), error);
    return [
      {
        name: t('testing.diagnosticExecution'),
        passed: false,
        message: errorText(error),
        suggestion: t('testing.checkInstallation'),
      },
    ];
  }
}
