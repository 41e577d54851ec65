import { NotAvailable } from '../../shell/NotAvailable';

export interface SettingsPageProps {
  // Asks the shell to check the environment again (after the tool is removed).
  onEnvironmentChange: () => void;
}

export function SettingsPage(_props: SettingsPageProps) {
  return <NotAvailable label="设置" />;
}
