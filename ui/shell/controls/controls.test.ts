import { createElement as h } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Checkbox } from './Checkbox';
import { Field } from './Field';
import { SecretInput } from './SecretInput';
import { Toggle } from './Toggle';

// The attributes of the first <tag …> in the markup.
function attrs(html: string, tag: string): Record<string, string> {
  const open = html.match(new RegExp(`<${tag}\\b([^>]*)>`))?.[1] ?? '';
  return Object.fromEntries([...open.matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map(([, k, v]) => [k, v ?? '']));
}

const noop = () => {};

describe('Field', () => {
  const render = (props: { required?: boolean; valid?: boolean; hint?: string }) =>
    renderToStaticMarkup(h(Field, { label: 'API Key', testId: 'f', ...props, children: (input) => h('input', { ...input, className: 'input' }) }));

  it.each([
    ['plain', {}, { required: false, describedBy: false, mark: false, valid: false }],
    ['required with a hint', { required: true, hint: '在控制台获取' }, { required: true, describedBy: true, mark: true, valid: false }],
    ['valid', { valid: true }, { required: false, describedBy: false, mark: false, valid: true }],
  ])('%s: the label and hint belong to the input', (_name, props, want) => {
    const html = render(props);
    const input = attrs(html, 'input');
    expect(attrs(html, 'label').for).toBe(input.id);
    expect('required' in input).toBe(want.required);
    expect(html.includes('aria-hidden="true" class="text-red-500">*</span>')).toBe(want.mark);
    expect(html.includes('data-testid="f-valid"')).toBe(want.valid);
    if (want.describedBy) expect(attrs(html, 'p').id).toBe(input['aria-describedby']);
    else expect(input['aria-describedby']).toBeUndefined();
  });
});

describe('SecretInput', () => {
  it('starts hidden, with a named eye button that does not submit a form', () => {
    const html = renderToStaticMarkup(h(SecretInput, { value: 'sk-secret', onChange: noop, testId: 'key', placeholder: 'sk-...' }));
    expect(attrs(html, 'input')).toMatchObject({ type: 'password', value: 'sk-secret', 'data-testid': 'key', placeholder: 'sk-...' });
    expect(attrs(html, 'button')).toMatchObject({ type: 'button', 'aria-label': '显示', 'data-testid': 'key-visibility' });
  });
});

describe('Toggle and Checkbox', () => {
  it.each([true, false])('report checked=%s to assistive technology', (checked) => {
    const toggle = attrs(renderToStaticMarkup(h(Toggle, { checked, onChange: noop, label: '启用白名单', testId: 't' })), 'button');
    expect(toggle).toMatchObject({ type: 'button', role: 'switch', 'aria-checked': String(checked), 'aria-label': '启用白名单' });
    const box = attrs(renderToStaticMarkup(h(Checkbox, { checked, onChange: noop, testId: 'c', children: '自动滚动' })), 'input');
    expect(box).toMatchObject({ type: 'checkbox', 'data-testid': 'c' });
    expect('checked' in box).toBe(checked);
  });
});
