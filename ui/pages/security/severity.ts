import { Info, OctagonAlert, TriangleAlert, type LucideIcon } from 'lucide-react';
import type { Severity } from './securityLogic';

// Colour and icon per severity: high red, medium amber, low blue.
export const SEVERITY_LOOK: Record<Severity, { icon: LucideIcon; text: string; tile: string; badge: string; row: string }> = {
  high: {
    icon: OctagonAlert,
    text: 'text-red-600 dark:text-red-400',
    tile: 'bg-red-500/15 text-red-500',
    badge: 'bg-red-500/15 text-red-600 dark:text-red-300',
    row: 'border-red-500/20 bg-red-500/5',
  },
  medium: {
    icon: TriangleAlert,
    text: 'text-amber-600 dark:text-amber-400',
    tile: 'bg-amber-500/15 text-amber-500',
    badge: 'bg-amber-500/15 text-amber-600 dark:text-amber-300',
    row: 'border-amber-500/20 bg-amber-500/5',
  },
  low: {
    icon: Info,
    text: 'text-blue-600 dark:text-blue-400',
    tile: 'bg-blue-500/15 text-blue-500',
    badge: 'bg-blue-500/15 text-blue-600 dark:text-blue-300',
    row: 'border-blue-500/20 bg-blue-500/5',
  },
};
