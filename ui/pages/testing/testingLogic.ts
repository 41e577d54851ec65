// The testing page's decisions: one doctor run and its counters.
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
  log.action('运行系统诊断');
  log.info('开始系统诊断...');
  try {
    const checks = await invoke('run_doctor');
    log.info(`诊断完成，共 ${checks.length} 项检查`);
    log.state('诊断结果', countChecks(checks));
    return checks;
  } catch (error) {
    log.error('诊断执行失败', error);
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
