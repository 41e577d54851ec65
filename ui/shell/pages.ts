import {
  Bot,
  FlaskConical,
  LayoutDashboard,
  MessageSquare,
  Puzzle,
  ScrollText,
  Server,
  Settings,
  ShieldAlert,
  Users,
  type LucideIcon,
} from 'lucide-react';
import { lazy, type ComponentType } from 'react';
import { DashboardPage } from '../pages/dashboard/DashboardPage';
import type { EnvironmentStatus } from './commands';
import type { PageId } from './pageIds';

export type { PageId };

// What the shell hands every page; a page declares only the members it uses.
export interface PageInputs {
  envStatus: EnvironmentStatus | null;
  onSetupComplete: () => void;
  onEnvironmentChange: () => void;
  // Opens another page, as a click on its sidebar entry does.
  navigate: (to: PageId) => void;
}

export interface PageInfo {
  id: PageId;
  label: string;
  title: string;
  description: string;
  icon: LucideIcon;
  component: ComponentType<PageInputs>;
  // Opened from elsewhere, not from its own sidebar entry (the hosts page:
  // from the host switcher).
  inSidebar?: false;
}

// Every page but the first one is fetched on its first visit, so the pages
// to come do not weigh on the first frame.
const AiPage = lazy(() => import('../pages/ai/AiPage').then((m) => ({ default: m.AiPage })));
const AgentsPage = lazy(() => import('../pages/agents/AgentsPage').then((m) => ({ default: m.AgentsPage })));
const ChannelsPage = lazy(() => import('../pages/channels/ChannelsPage').then((m) => ({ default: m.ChannelsPage })));
const SkillsPage = lazy(() => import('../pages/skills/SkillsPage').then((m) => ({ default: m.SkillsPage })));
const TestingPage = lazy(() => import('../pages/testing/TestingPage').then((m) => ({ default: m.TestingPage })));
const LogsPage = lazy(() => import('../pages/logs/LogsViews').then((m) => ({ default: m.LogsViews })));
const SecurityPage = lazy(() => import('../pages/security/SecurityPage').then((m) => ({ default: m.SecurityPage })));
const HostsPage = lazy(() => import('../pages/hosts/HostsPage').then((m) => ({ default: m.HostsPage })));
const SettingsPage = lazy(() => import('../pages/settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));

// Sidebar order. Label, title and description are the Chinese defaults of the
// nav.<id> and header.<id> lookups.
export const PAGES: PageInfo[] = [
  { id: 'dashboard', label: '概览', title: '概览', description: '服务状态、日志与快捷操作', icon: LayoutDashboard, component: DashboardPage },
  { id: 'ai', label: 'AI 配置', title: 'AI 模型配置', description: '配置 AI 提供商和模型', icon: Bot, component: AiPage },
  { id: 'agents', label: 'Agent 管理', title: 'Agent 管理', description: '管理虚拟员工、角色分工与渠道绑定', icon: Users, component: AgentsPage },
  { id: 'channels', label: '消息渠道', title: '消息渠道', description: '配置 Telegram、Discord、飞书等', icon: MessageSquare, component: ChannelsPage },
  { id: 'skills', label: '技能库', title: '技能库', description: '管理内置、官方、社区与自定义技能', icon: Puzzle, component: SkillsPage },
  { id: 'testing', label: '测试诊断', title: '测试诊断', description: '系统诊断与问题排查', icon: FlaskConical, component: TestingPage },
  { id: 'logs', label: '应用日志', title: '应用日志', description: '查看 Manager 应用的控制台日志', icon: ScrollText, component: LogsPage },
  { id: 'security', label: '安全防护', title: '安全防护', description: '安全风险检测与一键修复', icon: ShieldAlert, component: SecurityPage },
  { id: 'hosts', label: '主机', title: '主机', description: '通过 SSH 管理其他机器上的网关', icon: Server, component: HostsPage, inSidebar: false },
  { id: 'settings', label: '设置', title: '设置', description: '身份配置与高级选项', icon: Settings, component: SettingsPage },
];
