// The channel types the page has a form for: display name, look, fields,
// help text and documentation link.
export type FieldKind = 'text' | 'password' | 'select';

export interface ChoiceDef {
  value: string;
  labelKey: string;
}

// Names, labels and placeholders that begin with "channels." are text keys;
// any other is shown as written (brand names, token prefixes).
export interface FieldDef {
  key: string;
  label: string;
  kind: FieldKind;
  placeholder?: string;
  choices?: ChoiceDef[];
  required?: boolean;
}

export type IconName = 'circle' | 'hash' | 'slack' | 'bubbles' | 'apple' | 'square' | 'bell';

export interface ChannelTypeDef {
  name: string;
  icon: IconName;
  // Tile colours, written out whole so the style sheet keeps them.
  tile: string;
  helpKey: string;
  docs: string;
  fields: FieldDef[];
}

const DM_POLICY: ChoiceDef[] = [
  { value: 'pairing', labelKey: 'channels.policyPairing' },
  { value: 'open', labelKey: 'channels.policyOpen' },
  { value: 'disabled', labelKey: 'channels.policyDisabled' },
];

const GROUP_POLICY: ChoiceDef[] = [
  { value: 'allowlist', labelKey: 'channels.groupAllowlist' },
  { value: 'open', labelKey: 'channels.groupOpen' },
  { value: 'disabled', labelKey: 'channels.policyDisabled' },
];

const dm = (type: string): FieldDef => ({ key: 'dmPolicy', label: `channels.${type}.dmPolicy`, kind: 'select', choices: DM_POLICY });
const group = (type: string): FieldDef => ({
  key: 'groupPolicy',
  label: `channels.${type}.groupPolicy`,
  kind: 'select',
  choices: GROUP_POLICY,
});

export const QQ_OPEN_PLATFORM = 'https://q.qq.com';

export const CHANNEL_TYPES: Record<string, ChannelTypeDef> = {
  telegram: {
    name: 'Telegram',
    icon: 'circle',
    tile: 'bg-blue-400/15 text-blue-400',
    helpKey: 'channels.telegram.helpText',
    docs: 'https://core.telegram.org/bots/tutorial',
    fields: [
      { key: 'botToken', label: 'Bot Token', kind: 'password', placeholder: 'channels.telegram.botTokenPlaceholder', required: true },
      { key: 'userId', label: 'User ID', kind: 'text', placeholder: 'channels.telegram.userIdPlaceholder', required: true },
      dm('telegram'),
      group('telegram'),
    ],
  },
  discord: {
    name: 'Discord',
    icon: 'hash',
    tile: 'bg-indigo-400/15 text-indigo-400',
    helpKey: 'channels.discord.helpText',
    docs: 'https://discord.com/developers/docs/intro',
    fields: [
      { key: 'botToken', label: 'Bot Token', kind: 'password', placeholder: 'channels.fixed.discordBotTokenPlaceholder', required: true },
      { key: 'testChannelId', label: 'channels.discord.testChannelId', kind: 'text', placeholder: 'channels.discord.testChannelIdPlaceholder' },
      dm('discord'),
    ],
  },
  slack: {
    name: 'Slack',
    icon: 'slack',
    tile: 'bg-purple-400/15 text-purple-400',
    helpKey: 'channels.slack.helpText',
    docs: 'https://api.slack.com/start',
    fields: [
      { key: 'botToken', label: 'Bot Token', kind: 'password', placeholder: 'xoxb-...', required: true },
      { key: 'appToken', label: 'App Token', kind: 'password', placeholder: 'xapp-...' },
      { key: 'testChannelId', label: 'channels.slack.testChannelId', kind: 'text', placeholder: 'channels.slack.testChannelIdPlaceholder' },
    ],
  },
  feishu: {
    name: 'channels.feishu.name',
    icon: 'bubbles',
    tile: 'bg-blue-500/15 text-blue-500',
    helpKey: 'channels.feishu.helpText',
    docs: 'https://open.feishu.cn/document/home/index',
    fields: [
      { key: 'appId', label: 'App ID', kind: 'text', placeholder: 'channels.feishu.appIdPlaceholder', required: true },
      { key: 'appSecret', label: 'App Secret', kind: 'password', placeholder: 'channels.feishu.appSecretPlaceholder', required: true },
      { key: 'testChatId', label: 'channels.feishu.testChatId', kind: 'text', placeholder: 'channels.feishu.testChatIdPlaceholder' },
      {
        key: 'connectionMode',
        label: 'channels.feishu.connectionMode',
        kind: 'select',
        choices: [
          { value: 'websocket', labelKey: 'channels.feishu.websocket' },
          { value: 'webhook', labelKey: 'channels.feishu.webhook' },
        ],
      },
      {
        key: 'domain',
        label: 'channels.feishu.domain',
        kind: 'select',
        choices: [
          { value: 'feishu', labelKey: 'channels.feishu.domestic' },
          { value: 'lark', labelKey: 'channels.feishu.overseas' },
        ],
      },
      {
        key: 'requireMention',
        label: 'channels.feishu.requireMention',
        kind: 'select',
        choices: [
          { value: 'true', labelKey: 'channels.feishu.yes' },
          { value: 'false', labelKey: 'channels.feishu.no' },
        ],
      },
    ],
  },
  imessage: {
    name: 'iMessage',
    icon: 'apple',
    tile: 'bg-green-400/15 text-green-400',
    helpKey: 'channels.imessage.helpText',
    docs: 'https://support.apple.com/guide/messages/welcome/mac',
    fields: [dm('imessage'), group('imessage')],
  },
  whatsapp: {
    name: 'WhatsApp',
    icon: 'circle',
    tile: 'bg-green-500/15 text-green-500',
    helpKey: 'channels.whatsapp.helpText',
    docs: 'https://business.whatsapp.com/developers',
    fields: [dm('whatsapp'), group('whatsapp')],
  },
  wechat: {
    name: 'channels.wechat.name',
    icon: 'square',
    tile: 'bg-green-600/15 text-green-600',
    helpKey: 'channels.wechat.helpText',
    docs: 'https://developers.weixin.qq.com/doc/',
    fields: [
      { key: 'appId', label: 'App ID', kind: 'text', placeholder: 'channels.wechat.appIdPlaceholder' },
      { key: 'appSecret', label: 'App Secret', kind: 'password', placeholder: 'channels.wechat.appSecretPlaceholder' },
    ],
  },
  dingtalk: {
    name: 'channels.dingtalk.name',
    icon: 'bell',
    tile: 'bg-blue-600/15 text-blue-600',
    helpKey: 'channels.dingtalk.helpText',
    docs: 'https://open.dingtalk.com/document/',
    fields: [
      { key: 'appKey', label: 'App Key', kind: 'text', placeholder: 'channels.dingtalk.appKeyPlaceholder' },
      { key: 'appSecret', label: 'App Secret', kind: 'password', placeholder: 'channels.dingtalk.appSecretPlaceholder' },
    ],
  },
  qqbot: {
    name: 'QQ',
    icon: 'square',
    tile: 'bg-sky-400/15 text-sky-400',
    helpKey: 'channels.fixed.qqbotHelp',
    docs: 'https://bot.q.qq.com/wiki/',
    fields: [
      { key: 'appId', label: 'AppID', kind: 'text', placeholder: 'channels.fixed.qqbotAppIdPlaceholder', required: true },
      { key: 'appSecret', label: 'AppSecret', kind: 'password', placeholder: 'channels.fixed.qqbotAppSecretPlaceholder', required: true },
    ],
  },
};

export function channelType(type: string): ChannelTypeDef | undefined {
  return Object.prototype.hasOwnProperty.call(CHANNEL_TYPES, type) ? CHANNEL_TYPES[type] : undefined;
}

export function textOf(t: (key: string, options?: Record<string, unknown>) => string, text: string): string {
  return text.startsWith('channels.') ? t(text) : text;
}
