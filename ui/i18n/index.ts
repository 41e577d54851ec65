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

function browserStorage(): Storage | undefined {
  try {
    return localStorage;
  } catch {
    return undefined;
  }
}

// The instance the interface renders with (set once at start-up).
let active: i18n | undefined;

export function setupI18n(): i18n {
  active = createI18n(detectLanguage(browserStorage(), browserLanguages()));
  return active;
}

// Switches every keyed text at once and remembers the choice for the next
// start. The one way to change the language: the settings page and the
// header both call it.
export function setLanguage(
  code: string,
  target: Pick<i18n, 'changeLanguage'> | undefined = active,
  storage: Pick<Storage, 'setItem'> | undefined = browserStorage(),
): Promise<unknown> {
  try {
    storage?.setItem(LANGUAGE_KEY, code);
  } catch {
    /* storage unavailable: the choice holds until the page is closed */
  }
  if (!target) return Promise.reject(new Error('text tables are not set up'));
  return target.changeLanguage(code);
}
