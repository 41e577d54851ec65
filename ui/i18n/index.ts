import i18next, { type i18n } from 'i18next';
import en from './en';
import zh from './zh';

export const LANGUAGE_KEY = 'ravlin-language';
export const resources = { zh: { translation: zh }, en: { translation: en } };

// Stored choice first, then the browser's preferred languages; the code
// found is remembered.
export function detectLanguage(
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined,
  preferred: readonly string[],
): string {
  let code: string | null = null;
  try {
    code = storage?.getItem(LANGUAGE_KEY) ?? null;
  } catch {
    code = null;
  }
  if (!code) code = preferred.find((c) => !!c) ?? 'zh';
  try {
    storage?.setItem(LANGUAGE_KEY, code);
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

// The document's language attribute for a code: what the texts resolve to.
export function documentLanguage(code: string): string {
  return code === 'en' || code.startsWith('en-') ? 'en' : 'zh-CN';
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
  code: string,
  instance: i18n | undefined = active,
  storage: Pick<Storage, 'setItem'> | undefined = pageStorage(),
): Promise<unknown> {
  try {
    storage?.setItem(LANGUAGE_KEY, code);
  } catch {
    /* storage unavailable: the choice just isn't kept */
  }
  markDocument(code);
  return instance ? instance.changeLanguage(code) : Promise.resolve();
}
