import { Apple, Bell, Hash, MessageCircle, MessageSquare, MessagesSquare, type LucideProps } from 'lucide-react';
import type { IconName } from './channelTypes';

// A pinwheel of four rounded bars, for Slack (the icon set has no brand marks).
function SlackMark({ size = 24, className }: LucideProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" className={className} aria-hidden>
      <path d="M9.5 3v8" />
      <path d="M14.5 13v8" />
      <path d="M3 14.5h8" />
      <path d="M13 9.5h8" />
    </svg>
  );
}

const ICONS = {
  circle: MessageCircle,
  hash: Hash,
  slack: SlackMark,
  bubbles: MessagesSquare,
  apple: Apple,
  square: MessageSquare,
  bell: Bell,
} satisfies Record<IconName, unknown>;

export function ChannelIcon({ name, size = 20 }: { name: IconName | undefined; size?: number }) {
  const Icon = name ? ICONS[name] : MessageSquare;
  return <Icon size={size} />;
}
