// The English of the core's texts against the core's catalogue, and the
// wording of texts by their codes.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { wordCoreText, type Described } from '../shell/coreText';
import { en } from './sections/coreMessages';

// {code: Chinese template} from the C++ table, one entry a line.
function catalogue(): Record<string, string> {
  const source = readFileSync(new URL('../../src/base/message_catalogue.cpp', import.meta.url), 'utf8');
  const entries: Record<string, string> = {};
  for (const m of source.matchAll(/^\s*\{"([a-z_0-9.]+)", "((?:[^"\\]|\\.)*)"\},\s*$/gm))
    entries[m[1]] = m[2].replace(/\\(.)/g, (_, c: string) => (c === 'n' ? '\n' : c));
  return entries;
}

const parameters = (template: string) => [...template.matchAll(/\{([a-z_0-9]+)\}/g)].map((m) => m[1]).sort();
const CHINESE = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

describe('the English of the core texts', () => {
  const zh = catalogue();

  it('reads the catalogue', () => {
    expect(Object.keys(zh).length).toBeGreaterThan(150);
    expect(zh['env.invalid_name']).toBe('环境变量名无效: {name}（只能包含字母、数字和下划线，且不能以数字开头）');
    expect(zh['env.unsafe_quote']).toContain('" \\ $ `');
  });

  it('has every code of the catalogue and no other', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(zh).sort());
  });

  it('uses the same parameters as the Chinese', () => {
    const differing = Object.keys(zh).filter((code) => en[code] !== undefined && parameters(en[code]).join() !== parameters(zh[code]).join());
    expect(differing).toEqual([]);
  });

  it('has no Chinese', () => {
    expect(Object.entries(en).filter(([, text]) => CHINESE.test(text))).toEqual([]);
  });
});

describe('wording a core text', () => {
  const known: Record<string, Described> = {
    '保存环境变量失败: 环境变量的值不能包含换行符或 NUL 字符': {
      code: 'env.save_failed',
      params: { error: '环境变量的值不能包含换行符或 NUL 字符' },
    },
    '环境变量的值不能包含换行符或 NUL 字符': { code: 'env.line_break', params: {} },
    'Ravlin 安装成功！': { code: 'install.ravlin_done', params: { output: '' } },
    '未来的文字': { code: 'future.code', params: {} },
    '服务已启动，PID: 7': { code: 'service.started', params: {} },
  };
  const describeKnown = (text: string) => known[text];

  it.each([
    ['a text and the texts in its parameters', '保存环境变量失败: 环境变量的值不能包含换行符或 NUL 字符',
      'Failed to save the environment variable: An environment variable value cannot contain a line break or a NUL character'],
    ['an empty parameter without a loose blank', 'Ravlin 安装成功！', 'Ravlin installed!'],
    ['a code the page does not know as sent', '未来的文字', '未来的文字'],
    ['a text without a code as sent', 'npm ERR! 404', 'npm ERR! 404'],
    ['a missing parameter as its name', '服务已启动，PID: 7', 'Service started, PID: {pid}'],
  ])('in English: %s', (_, text, worded) => {
    expect(wordCoreText(text, 'en', describeKnown)).toBe(worded);
  });

  it('leaves Chinese as the core sent it', () => {
    expect(wordCoreText('环境变量的值不能包含换行符或 NUL 字符', 'zh', describeKnown)).toBe('环境变量的值不能包含换行符或 NUL 字符');
  });

  it('stops at a text that names itself', () => {
    const loop = (text: string): Described => ({ code: 'env.save_failed', params: { error: text } });
    expect(wordCoreText('x', 'en', loop)).toMatch(/^(Failed to save the environment variable: )+x$/);
  });
});
