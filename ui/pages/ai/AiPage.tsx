import { NotAvailable } from '../../shell/NotAvailable';

export function AiPage() {
  return <NotAvailable label="AI 配置" />;
}
