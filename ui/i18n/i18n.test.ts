import { describe, expect, it } from 'vitest';
import en from './en';
import { createI18n, detectLanguage, documentLanguage, LANGUAGE_KEY, setLanguage, supportedLanguage } from './index';
import zh from './zh';

function keys(obj: object, prefix = ''): string[] {
  return Object.entries(obj).flatMap(([k, v]) => (v && typeof v === 'object' ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`]));
}

describe('text lookup', () => {
  it.each([
    ['zh', '检测中...'],
    ['zh-CN', '检测中...'],
    ['en', 'Checking...'],
    ['en-US', 'Checking...'],
    ['fr', '检测中...'],
  ])('%s resolves statusCard.checking to %s', (lng, text) => {
    expect(createI18n(lng).t('statusCard.checking')).toBe(text);
  });

  it('fills placeholders without escaping', () => {
    const t = createI18n('en').t;
    expect(t('setup.installFailed', { error: '<npm> "exit 1"' })).toBe('Installation failed: <npm> "exit 1"');
    expect(createI18n('zh').t('setup.checkFailed', { error: 'x' })).toBe('检查环境失败: x');
  });

  it('falls back to the given default where no table has the key', () => {
    const t = createI18n('en').t;
    expect(t('header.nowhere.title', { defaultValue: '别处' })).toBe('别处');
    expect(t('header.logs.title', { defaultValue: '应用日志' })).toBe('App Logs');
  });

  it('has the same keys in both tables', () => {
    expect(keys(en).sort()).toEqual(keys(zh).sort());
  });
});

describe('language detection', () => {
  function storage(initial?: string) {
    const data = new Map<string, string>(initial ? [[LANGUAGE_KEY, initial]] : []);
    return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
  }

  // One answer for the texts, the document and the settings page: the
  // stored and detected codes all become zh or en.
  it.each([
    ['a stored choice before the browser', 'en', ['zh-CN'], 'en'],
    ['the browser when nothing is stored', null, ['zh-TW'], 'zh'],
    ['the first preference the interface has', null, ['fr-FR', 'en-GB', 'zh'], 'en'],
    ['Chinese for the C locale (LANG=C)', null, ['c'], 'zh'],
    ['English after the C locale', null, ['C', 'en-US'], 'en'],
    ['an old stored code made supported', 'en-US', [], 'en'],
    ['a stored code the interface lacks, replaced', 'fr', ['en'], 'en'],
    ['Chinese with neither', null, [], 'zh'],
    ['Chinese for languages it lacks', null, ['fr', 'de'], 'zh'],
  ])('takes %s', (_, stored, preferred, language) => {
    const s = storage(stored ?? undefined);
    expect(detectLanguage(s, preferred)).toBe(language);
    expect(s.data.get(LANGUAGE_KEY)).toBe(language);
  });

  it.each([
    ['zh-CN', 'zh'],
    ['EN_us', 'en'],
    ['C.UTF-8', null],
    ['', null],
    ['fr', null],
    [undefined, null],
  ])('%s is %s', (code, language) => {
    expect(supportedLanguage(code)).toBe(language);
  });
});

describe('English', () => {
  // The shell's, the dashboard's, the setup wizard's and the log page's
  // sections, and the page's own log lines: in English nothing of them may show Chinese.
  const sections = ['app', 'nav', 'header', 'dashboard', 'statusCard', 'quickActions', 'systemInfo', 'logs', 'logLines', 'setup'] as const;

  it.each(sections)('%s has no Chinese text in English', (section) => {
    const chinese = Object.entries(flatten(en[section])).filter(([, text]) => /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/.test(text));
    expect(chinese).toEqual([]);
  });

  function flatten(obj: object, prefix = ''): Record<string, string> {
    return Object.fromEntries(
      Object.entries(obj).flatMap(([k, v]) =>
        v && typeof v === 'object' ? Object.entries(flatten(v, `${prefix}${k}.`)) : [[`${prefix}${k}`, String(v)]],
      ),
    );
  }
});

describe('switching the language', () => {
  it('keeps the choice and switches the texts at once', async () => {
    const instance = createI18n('zh');
    const data = new Map<string, string>();
    await setLanguage('en', instance, { setItem: (k, v) => void data.set(k, v) });
    expect(instance.t('statusCard.checking')).toBe('Checking...');
    expect(data.get(LANGUAGE_KEY)).toBe('en');
    await setLanguage('zh', instance, { setItem: (k, v) => void data.set(k, v) });
    expect(instance.t('statusCard.checking')).toBe('检测中...');
    expect(data.get(LANGUAGE_KEY)).toBe('zh');
  });

  it('still switches when the choice cannot be kept', async () => {
    const instance = createI18n('zh');
    const broken = { setItem: () => { throw new Error('quota'); } };
    await setLanguage('en', instance, broken);
    expect(instance.t('statusCard.running')).toBe('Running');
  });

  it.each([
    ['en', 'en'],
    ['en-GB', 'en'],
    ['zh', 'zh-CN'],
    ['fr', 'zh-CN'],
    ['C', 'zh-CN'],
  ])('the document of %s is marked %s', (code, lang) => {
    expect(documentLanguage(code)).toBe(lang);
  });
});
