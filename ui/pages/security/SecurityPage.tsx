import { NotAvailable } from '../../shell/NotAvailable';

export function SecurityPage() {
  return <NotAvailable label="安全防护" />;
}
