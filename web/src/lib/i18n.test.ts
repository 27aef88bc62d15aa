import { beforeAll, describe, expect, it } from 'vitest';
import { loadLocale, pickLocale, translate } from './i18n.svelte';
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

// Words that are the same in English and the language; any other text left as English is a
// translation forgotten.
const sameAsEnglish: Record<string, string[]> = {
  de: ['Links', 'Link {hash}', 'Name', 'Uploads', 'Administrator', 'Videos', '{folders}, {files}'],
  fr: ['Actions', 'minutes', 'Dates', 'Verdict', 'Permissions', '{n} minutes', 'Images', 'Documents', 'Archives', '{folders}, {files}'],
  ar: [],
};

describe('translations', () => {
  it.each([
    ['de', de],
    ['fr', fr],
    ['ar', ar],
  ])('%s leaves no text in English', (lang, cat) => {
    const english = Object.entries(cat).filter(([k, v]) => k === v).map(([k]) => k);
    expect(english.sort()).toEqual([...sameAsEnglish[lang]].sort());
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
  beforeAll(async () => {
    await loadLocale('de');
    await loadLocale('ar');
  });
  it('fills the placeholders and falls back to English', () => {
    expect(translate('de', 'User “{name}”', { name: 'ann' })).toBe('Benutzer „ann“');
    expect(translate('xx', '{n} of {total}', { n: 1, total: 3 })).toBe('1 of 3');
  });
  it('isolates the filled-in values of right-to-left text', () => {
    expect(translate('ar', '{used} of {total}', { used: '63 GiB', total: '252 GiB' })).toBe('\u206863 GiB\u2069 من \u2068252 GiB\u2069');
    expect(translate('de', '{used} of {total}', { used: '63 GiB', total: '252 GiB' })).toBe('63 GiB von 252 GiB');
  });
});
