import { describe, expect, it } from 'vitest';
import { createI18n } from '../../i18n';
import type { Call } from '../../shell/commands';
import { authorText, folderOf, loadDiff, pathText, sizeText, valueText } from './historyLogic';

describe('showing a change', () => {
  it('writes paths with members dotted and indexes bracketed', () => {
    expect(pathText(['models', 'providers', 'my.provider', 'models', 2, 'id'])).toBe('models.providers.my.provider.models[2].id');
    expect(pathText([0])).toBe('[0]');
    expect(pathText([])).toBe('');
  });

  it('shows strings bare, other values as JSON, absence in words, long values cut', () => {
    expect(valueText('https://x', '(none)')).toBe('https://x');
    expect(valueText({ a: [1, true] }, '(none)')).toBe('{"a":[1,true]}');
    expect(valueText(null, '(none)')).toBe('(none)');
    expect(valueText(false, '(none)')).toBe('false');
    expect(valueText('x'.repeat(200), '-')).toBe(`${'x'.repeat(160)}…`);
  });

  it('names who made a change in the page language, unknown commands by name', () => {
    const i18n = createI18n('en');
    const t = i18n.t.bind(i18n) as (k: string, o?: Record<string, unknown>) => string;
    expect(authorText('outside', t)).toBe('Changed outside the manager');
    expect(authorText('save_provider', t)).toBe('Save AI provider');
    expect(authorText('some_future_command', t)).toBe('some_future_command');
    expect(authorText('ravlin-manager', t)).toBe('Ravlin Manager');
  });

  it('sizes and folders', () => {
    expect([sizeText(512), sizeText(2048), sizeText(3 * 1024 * 1024)]).toEqual(['512 B', '2.0 KB', '3.0 MB']);
    expect(folderOf('/home/u/Downloads/ravlin-backup-1.json')).toBe('/home/u/Downloads');
    expect(folderOf('/b.json')).toBe('/');
  });
});

describe('calling the core', () => {
  it('a refused call is an outcome with the core’s words', async () => {
    const refusing = (async () => {
      throw '找不到历史版本 9';
    }) as unknown as Call;
    expect(await loadDiff(refusing, 9)).toEqual({ ok: false, error: '找不到历史版本 9' });
    const answering = (async (cmd: string, args: unknown) => ({ cmd, args })) as unknown as Call;
    expect(await loadDiff(answering, 3)).toEqual({ ok: true, value: { cmd: 'get_config_diff', args: { id: 3 } } });
  });
});
