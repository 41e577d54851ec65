import i18next, { type i18n } from 'i18next';
import en from './en';
import * as logLines from './sections/logLines';
import zh from './zh';

export const LANGUAGE_KEY = 'ravlin-language';
export const resources = { zh: { translation: zh }, en: { translation: en } };

export type Language = 'zh' | 'en';

// The one place a code becomes a language the page has, or null for any
// other code (the C locale of servers and fresh machines, "fr"…), which
// leaves the choice to the next source and in the end to Chinese.
export function supportedLanguage(code: string | null | undefined): Language | null {
  const c = (code ?? '').trim().toLowerCase();
  if (c === 'zh' || c.startsWith('zh-') || c.startsWith('zh_')) return 'zh';
  if (c === 'en' || c.startsWith('en-') || c.startsWith('en_')) return 'en';
  return null;
}

// The stored choice first, then the first of the browser's preferred
// languages that the interface has, else Chinese. What is found is
// remembered, so every part of the page (texts, the document's language, the
// settings page) reads the same language.
export function detectLanguage(
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined,
  preferred: readonly string[],
): Language {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(LANGUAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  const code =
    supportedLanguage(stored) ?? preferred.map(supportedLanguage).find((c): c is Language => c !== null) ?? 'zh';
  try {
    if (code !== stored) storage?.setItem(LANGUAGE_KEY, code);
  } catch {
    /* storage unavailable: the choice just isn't kept */
  }
  return code;
}

// Lookups go code → language part (zh-CN → zh) → zh. Filled values are not
// escaped (React escapes what it renders).
export function createI18n(lng: string): i18n {
  const instance = i18next.createInstance();
  void instance.init({
    resources,
    lng,
    fallbackLng: 'zh',
    initAsync: false,
    interpolation: { escapeValue: false },
    returnNull: false,
  });
  return instance;
}

function browserLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  return navigator.languages?.length ? [...navigator.languages] : navigator.language ? [navigator.language] : [];
}

function pageStorage(): Storage | undefined {
  try {
    return localStorage;
  } catch {
    return undefined;
  }
}

// The document's language attribute for a language.
export function documentLanguage(code: string): string {
  return supportedLanguage(code) === 'en' ? 'en' : 'zh-CN';
}

// The language the page shows now.
export function currentLanguage(): Language {
  return supportedLanguage(active?.language) ?? 'zh';
}

function markDocument(code: string) {
  if (typeof document !== 'undefined') document.documentElement.lang = documentLanguage(code);
}

// The instance the page renders with; the language switches act on it.
let active: i18n | undefined;

export function setupI18n(): i18n {
  const code = detectLanguage(pageStorage(), browserLanguages());
  active = createI18n(code);
  markDocument(code);
  return active;
}

// The one place the language changes (header switch, settings page): the
// choice is kept under ravlin-language and every keyed text follows at once.
export function setLanguage(
  language: Language,
  instance: i18n | undefined = active,
  storage: Pick<Storage, 'setItem'> | undefined = pageStorage(),
): Promise<unknown> {
  const code = language;
  try {
    storage?.setItem(LANGUAGE_KEY, code);
  } catch {
    /* storage unavailable: the choice just isn't kept */
  }
  markDocument(code);
  return instance ? instance.changeLanguage(code) : Promise.resolve();
}

let chinese: i18n | undefined;

// A text of the page outside React (errors, log lines) in the language the
// page shows (Chinese until the page has set up its texts, as in unit tests).
export function pageText(key: string, options?: Record<string, unknown>): string {
  return (active ?? (chinese ??= createI18n('zh'))).t(key, options);
}

// A line of the in-app log, likewise.
export function logText(key: keyof typeof logLines.zh, options?: Record<string, unknown>): string {
  return pageText(`logLines.${key}`, options);
}
