import { CheckCircle2, AlertCircle, Download, Loader2, X } from 'lucide-react';
import type { InstallResult, UpdateStatus } from './commands';

interface Props {
  info: UpdateStatus;
  updating: boolean;
  result: InstallResult | null;
  onUpdate: () => void;
  onClose: () => void;
}

export function UpdateBanner({ info, updating, result, onUpdate, onClose }: Props) {
  return (
    <div
      className="flex shrink-0 items-center justify-between gap-4 bg-gradient-to-r from-ravl-600 to-purple-600 px-6 py-3 text-white"
      data-testid="update-banner"
    >
      <div className="flex min-w-0 items-center gap-3">
        {result ? (
          <div
            className={`flex items-center gap-2 text-sm font-medium ${result.success ? 'text-green-200' : 'text-red-200'}`}
            data-testid="update-message"
            data-success={result.success ? 'true' : 'false'}
          >
            {result.success ? <CheckCircle2 size={18} /> : <AlertCircle size={18} />}
            <span>{result.message}</span>
          </div>
        ) : (
          <>
            <Download size={20} className="shrink-0" />
            <div className="min-w-0">
              <div className="text-sm font-semibold">发现新版本 Ravlin {info.latest_version}</div>
              <div className="text-xs text-white/80">当前版本: {info.current_version}</div>
            </div>
          </>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        {!result && (
          <button
            type="button"
            data-testid="update-now"
            disabled={updating}
            onClick={onUpdate}
            className="inline-flex items-center gap-2 rounded-lg bg-white px-3 py-1.5 text-sm font-medium text-ravl-600 transition-colors hover:bg-white/90 disabled:cursor-not-allowed disabled:opacity-70"
          >
            {updating && <Loader2 size={14} className="animate-spin" />}
            {updating ? '更新中...' : '立即更新'}
          </button>
        )}
        <button
          type="button"
          data-testid="update-close"
          onClick={onClose}
          className="rounded-lg p-1.5 text-white/80 transition-colors hover:bg-white/10 hover:text-white"
        >
          <X size={18} />
        </button>
      </div>
    </div>
  );
}
