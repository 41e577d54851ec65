import { NotAvailable } from '../../shell/NotAvailable';

export function AgentsPage() {
  return <NotAvailable label="Agent 管理" />;
}
