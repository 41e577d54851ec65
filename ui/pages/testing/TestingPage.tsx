import { NotAvailable } from '../../shell/NotAvailable';

export function TestingPage() {
  return <NotAvailable label="测试诊断" />;
}
