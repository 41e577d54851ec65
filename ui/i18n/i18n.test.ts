import { describe, expect, it } from 'vitest';
import en from './en';
import { createI18n, detectLanguage, LANGUAGE_KEY, setLanguage } from './index';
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
    expect(t('header.agents.title', { defaultValue: 'Agent 管理' })).toBe('Agent 管理');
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

  it('prefers the stored code over the browser', () => {
    const s = storage('en');
    expect(detectLanguage(s, ['zh-CN'])).toBe('en');
  });

  it('takes the browser preference when nothing is stored, and remembers it', () => {
    const s = storage();
    expect(detectLanguage(s, ['fr-FR', 'en'])).toBe('fr-FR');
    expect(s.data.get(LANGUAGE_KEY)).toBe('fr-FR');
  });

  it('ends at zh with neither', () => {
    expect(detectLanguage(storage(), [])).toBe('zh');
  });
});

describe('language switch', () => {
  it('changes the texts at once and stores the code', async () => {
    const data = new Map<string, string>();
    const instance = createI18n('zh');
    await setLanguage('en', instance, { setItem: (k: string, v: string) => void data.set(k, v) });
    expect(instance.t('statusCard.checking')).toBe('Checking...');
    expect(data.get(LANGUAGE_KEY)).toBe('en');
  });

  it('still switches when storage refuses', async () => {
    const instance = createI18n('en');
    const refusing = {
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    await setLanguage('zh', instance, refusing);
    expect(instance.t('statusCard.checking')).toBe('检测中...');
  });
});
