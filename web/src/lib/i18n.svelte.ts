// The language of the interface: message catalogues, the locale for Intl formatting and the
// writing direction. The user's "locale" picks it; before login, the browser's languages do.
import { ar } from './locales/ar';
import { de } from './locales/de';
import { en, type MessageKey } from './locales/en';
import { fr } from './locales/fr';
import { setFormatLocale } from './format';

export type { MessageKey };

const catalogues: Record<string, Record<MessageKey, string>> = { en, de, fr, ar };
const rightToLeft = new Set(['ar']);

export const supportedLocales = Object.keys(catalogues);

export const i18n = $state({ locale: 'en' });

// The first supported language of the list ("de-AT" counts as "de"); English when none is.
export function pickLocale(candidates: readonly string[]): string {
  for (const c of candidates) {
    const code = c.toLowerCase().split(/[-_]/)[0];
    if (code in catalogues) return code;
  }
  return 'en';
}

export function setLocale(wanted: string) {
  const locale = pickLocale([wanted]);
  i18n.locale = locale;
  setFormatLocale(locale, translate(locale, 'just now'));
  if (typeof document !== 'undefined') {
    document.documentElement.lang = locale;
    document.documentElement.dir = rightToLeft.has(locale) ? 'rtl' : 'ltr';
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
