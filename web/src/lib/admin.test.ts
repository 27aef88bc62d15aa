import { describe, expect, it } from 'vitest';
import { changedMembers, fromFields, fromRows, lines, newUser, toFields, toRows, type Rule } from './admin';

describe('changedMembers', () => {
  it('names only the members whose values differ', () => {
    const a = { locale: 'en', darkMode: false, sorting: { by: 'name', asc: true } };
    expect(changedMembers(a, { ...a })).toEqual([]);
    expect(changedMembers(a, { ...a, darkMode: true })).toEqual(['darkMode']);
    expect(changedMembers(a, { ...a, sorting: { by: 'size', asc: true } })).toEqual(['sorting']);
  });
});

describe('rules', () => {
  const rules: Rule[] = [
    { allow: false, regex: false, path: '/secret', regexp: null },
    { allow: true, regex: true, path: '', regexp: { raw: '\\.txt$' } },
  ];
  it('round-trip through the table rows', () => {
    expect(toRows(rules)).toEqual([
      { allow: false, regex: false, value: '/secret' },
      { allow: true, regex: true, value: '\\.txt$' },
    ]);
    expect(fromRows(toRows(rules))).toEqual(rules);
  });
  it('drop empty rows', () => {
    expect(fromRows([{ allow: false, regex: false, value: '  ' }])).toEqual([]);
    expect(toRows(null)).toEqual([]);
  });
});

describe('user fields', () => {
  it('turn commands into lines and keep the rest of the record', () => {
    const u = { ...newUser(), id: 7, username: 'x', sorting: { by: 'size', asc: false } };
    const f = toFields(u);
    f.commands = 'ls\n\n  git .*  \n';
    const back = fromFields(u, f);
    expect(back.commands).toEqual(['ls', 'git .*']);
    expect(back.id).toBe(7);
    expect(back.sorting).toEqual({ by: 'size', asc: false });
    expect(lines('a\n \nb')).toEqual(['a', 'b']);
  });
});
