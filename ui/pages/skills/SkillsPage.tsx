import { NotAvailable } from '../../shell/NotAvailable';

export function SkillsPage() {
  return <NotAvailable label="技能库" />;
}
