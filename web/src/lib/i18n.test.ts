import { describe, expect, it } from 'vitest';
import { pickLocale, translate } from './i18n.svelte';
import { en } from './locales/en';
import { de } from './locales/de';
import { fr } from './locales/fr';
import { ar } from './locales/ar';

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('catalogues', () => {
  it.each([
    ['de', de],
    ['fr', fr],
    ['ar', ar],
  ])('%s translates every text, with the same placeholders', (_, cat) => {
    expect(Object.keys(cat).sort()).toEqual(Object.keys(en).sort());
    for (const [k, v] of Object.entries(cat)) {
      expect(v.trim(), k).not.toBe('');
      expect(placeholders(v), k).toEqual(placeholders(k));
    }
  });
});

describe('pickLocale', () => {
  it.each([
    [['de-AT', 'en'], 'de'],
    [['pt-BR', 'fr-CA'], 'fr'],
    [['ar'], 'ar'],
    [['ja'], 'en'],
    [[], 'en'],
  ])('%j picks %s', (langs, want) => expect(pickLocale(langs)).toBe(want));
});

describe('translate', () => {
  it('fills the placeholders and falls back to English', () => {
    expect(translate('de', 'User “{name}”', { name: 'ann' })).toBe('Benutzer „ann“');
    expect(translate('xx', '{n} of {total}', { n: 1, total: 3 })).toBe('1 of 3');
  });
});
