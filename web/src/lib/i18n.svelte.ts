// The language of the interface: message catalogues, the locale for Intl formatting and the
// writing direction. The user's "locale" picks it; before login, the browser's languages do.
// English is part of the page; the other catalogues load when their language is first chosen.
import { en, type MessageKey } from './locales/en';
import { setFormatLocale } from './format';

export type { MessageKey };

type Catalogue = Record<MessageKey, string>;

const loaders: Record<string, () => Promise<Catalogue>> = {
  de: () => import('./locales/de').then((m) => m.de),
  fr: () => import('./locales/fr').then((m) => m.fr),
  ar: () => import('./locales/ar').then((m) => m.ar),
};
const catalogues: Record<string, Catalogue> = { en };
const loading: Record<string, Promise<Catalogue>> = {};
const rightToLeft = new Set(['ar']);

export const supportedLocales = ['en', ...Object.keys(loaders)];

export const i18n = $state({ locale: 'en' });

// The first supported language of the list ("de-AT" counts as "de"); English when none is.
export function pickLocale(candidates: readonly string[]): string {
  for (const c of candidates) {
    const code = c.toLowerCase().split(/[-_]/)[0];
    if (supportedLocales.includes(code)) return code;
  }
  return 'en';
}

// Makes the language's catalogue available; English when it cannot be loaded.
export async function loadLocale(locale: string): Promise<void> {
  if (catalogues[locale] || !loaders[locale]) return;
  loading[locale] ??= loaders[locale]();
  try {
    catalogues[locale] = await loading[locale];
  } catch {
    delete loading[locale];
  }
}

let wantedLast = '';

// Switches the interface to the language once its catalogue is there; of several calls in a
// row, the last one wins.
export async function setLocale(wanted: string): Promise<void> {
  const locale = pickLocale([wanted]);
  wantedLast = locale;
  await loadLocale(locale);
  if (wantedLast !== locale) return;
  const shown = catalogues[locale] ? locale : 'en';
  i18n.locale = shown;
  setFormatLocale(shown, translate(shown, 'just now'));
  if (typeof document !== 'undefined') {
    document.documentElement.lang = shown;
    document.documentElement.dir = rightToLeft.has(shown) ? 'rtl' : 'ltr';
  }
}

// In right-to-left text each filled-in value (a name, a size, "63 GiB") is isolated, so that its
// own direction cannot reorder the sentence around it.
const isolate = (value: string) => '\u2068' + value + '\u2069';

export function translate(locale: string, key: MessageKey, params: Record<string, string | number> = {}): string {
  const text = catalogues[locale]?.[key] ?? en[key] ?? key;
  const fill = rightToLeft.has(locale) ? isolate : (value: string) => value;
  return text.replace(/\{(\w+)\}/g, (m, name: string) => (name in params ? fill(String(params[name])) : m));
}

export function t(key: MessageKey, params?: Record<string, string | number>): string {
  return translate(i18n.locale, key, params);
}
