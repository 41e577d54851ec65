// Words the core's own texts in the page's language. The core sends each
// text it knows with its catalogue code and parameters (the bridge keeps
// them: `describe`); in English the page fills the code's English form, the
// parameters worded the same way. Chinese, and any text without a known
// code (a tool's own output, say), is shown as the core sent it.
import type { Language } from '../i18n';
import { en as CORE_EN } from '../i18n/sections/coreMessages';

export interface Described {
  code: string;
  params: Record<string, string>;
}

export type Describe = (text: string) => Described | undefined;

const MAX_DEPTH = 4;

export function wordCoreText(
  text: string,
  language: Language,
  describe: Describe,
  table: Record<string, string> = CORE_EN,
  depth = 0,
): string {
  if (language === 'zh' || depth > MAX_DEPTH) return text;
  const described = describe(text);
  const template = described ? table[described.code] : undefined;
  if (!described || template === undefined) return text;
  // An empty parameter (a tool that printed nothing) leaves no loose blank.
  return template
    .replace(/\{([a-z_0-9]+)\}/g, (whole, name: string) => {
      const value = described.params[name];
      return value === undefined ? whole : wordCoreText(value, language, describe, table, depth + 1);
    })
    .trim();
}
