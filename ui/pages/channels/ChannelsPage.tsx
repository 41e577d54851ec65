import { NotAvailable } from '../../shell/NotAvailable';

export function ChannelsPage() {
  return <NotAvailable label="消息渠道" />;
}
