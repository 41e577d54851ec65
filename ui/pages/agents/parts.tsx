import { ChevronDown, CircleCheck, CircleX } from 'lucide-react';
import { useEffect, useRef, useState, type SelectHTMLAttributes } from 'react';
import { rovingChoice } from '../../shell/controls';
import { EMOJIS, joinList, parseList, type ResultBox } from './agentsLogic';

// An outcome: brought into view when it appears (it may be out of sight).
export function ResultMessage({ box, testId = 'agents-result' }: { box: ResultBox; testId?: string }) {
  const self = useRef<HTMLDivElement>(null);
  useEffect(() => {
    self.current?.scrollIntoView({ block: 'nearest' });
  }, [box]);
  return (
    <div
      ref={self}
      role={box.success ? 'status' : 'alert'}
      data-testid={testId}
      data-success={box.success}
      className={`flex items-start gap-2 rounded-lg border px-4 py-3 text-sm ${
        box.success ? 'border-green-500/30 bg-green-500/10 text-green-600 dark:text-green-400' : 'border-red-500/30 bg-red-500/10 text-red-600 dark:text-red-400'
      }`}
    >
      {box.success ? <CircleCheck size={18} className="shrink-0" /> : <CircleX size={18} className="shrink-0" />}
      <span className="break-all whitespace-pre-wrap">{box.message}</span>
    </div>
  );
}

// The 16 choices; the current one ringed in the accent colour. One Tab stop:
// the arrow keys move between the choices.
export function EmojiPicker({
  value,
  onChange,
  testId,
  label,
}: {
  value: string;
  onChange: (emoji: string) => void;
  testId: string;
  label: string;
}) {
  return (
    <div className="flex flex-wrap gap-2" role="radiogroup" aria-label={label} data-testid={testId}>
      {EMOJIS.map((emoji, i) => (
        <button
          key={emoji}
          type="button"
          role="radio"
          aria-checked={emoji === value}
          {...rovingChoice(i, EMOJIS.length, EMOJIS.indexOf(value), (n) => onChange(EMOJIS[n]))}
          aria-label={emoji}
          data-testid={`${testId}-option`}
          onClick={() => onChange(emoji)}
          className={`flex h-10 w-10 items-center justify-center rounded-lg text-xl transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-ravl-500 ${
            emoji === value ? 'bg-ravl-500/15 ring-2 ring-ravl-500' : 'bg-[var(--bg-input)] hover:bg-[var(--bg-card-hover)]'
          }`}
        >
          {emoji}
        </button>
      ))}
    </div>
  );
}

// A comma-separated list: the typed text stays as typed while the list
// follows it. The editor is re-keyed whenever its copy is replaced, which
// starts this again from the list.
export function ListInput({
  value,
  onChange,
  ...input
}: {
  value: string[];
  onChange: (list: string[]) => void;
  id?: string;
  placeholder?: string;
  'aria-describedby'?: string;
  'data-testid'?: string;
}) {
  const [text, setText] = useState(() => joinList(value));
  return (
    <input
      {...input}
      type="text"
      className="input font-mono"
      spellCheck={false}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(parseList(e.target.value));
      }}
    />
  );
}

// A select drawn like the text inputs: the engine's own control ignores the
// dark theme in the desktop window.
export function Select({ wrapperClassName, className, ...select }: SelectHTMLAttributes<HTMLSelectElement> & { wrapperClassName?: string }) {
  return (
    <div className={`relative ${wrapperClassName ?? ''}`}>
      <select {...select} className={`input appearance-none pr-9 ${className ?? ''}`} />
      <ChevronDown size={16} aria-hidden className="pointer-events-none absolute top-1/2 right-3 -translate-y-1/2 text-[var(--text-secondary)]" />
    </div>
  );
}
