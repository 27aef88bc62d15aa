// Human forms of sizes and times.

const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];

export function humanSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  if (unit === 0) return `${noDigit.format(bytes)} B`;
  return `${(value < 10 ? oneDigit : noDigit).format(value)} ${units[unit]}`;
}

let locale = 'en';
let relative = new Intl.RelativeTimeFormat('en', { numeric: 'auto' });
let justNow = 'just now';
const steps: [Intl.RelativeTimeFormatUnit, number][] = [
  ['second', 60],
  ['minute', 60],
  ['hour', 24],
  ['day', 7],
];

// "just now", "5 minutes ago", "yesterday"; older than a week (or in the future) as a date.
export function humanDate(iso: string, now: Date = new Date(), exact = false): string {
  const then = new Date(iso);
  if (Number.isNaN(then.getTime())) return '';
  if (exact) return exactDate(then);
  const diff = (now.getTime() - then.getTime()) / 1000;
  // Clocks of client and server differ a little; a time just ahead is still "just now".
  if (diff < -60) return exactDate(then);
  if (diff < 45) return justNow;
  let amount = diff;
  for (const [unit, size] of steps) {
    if (amount < size) return relative.format(-Math.floor(amount), unit);
    amount /= size;
  }
  return dayFormat.format(then);
}

// Formatters are made once: making one per call costs more than the formatting itself, and a
// scrolling listing formats every row it shows.
let dayFormat = new Intl.DateTimeFormat('en', { year: 'numeric', month: 'short', day: 'numeric' });
const exactOptions: Intl.DateTimeFormatOptions = {
  year: 'numeric',
  month: 'short',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
};
let exactFormat = new Intl.DateTimeFormat('en', exactOptions);
let oneDigit = new Intl.NumberFormat('en', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
let noDigit = new Intl.NumberFormat('en', { maximumFractionDigits: 0, useGrouping: false });

const durationUnits = (l: string) =>
  Object.fromEntries(
    (['second', 'minute', 'hour'] as const).map((unit) => [unit, new Intl.NumberFormat(l, { style: 'unit', unit, unitDisplay: 'short' })]),
  ) as Record<'second' | 'minute' | 'hour', Intl.NumberFormat>;
let durationFormat = durationUnits('en');

// Dates and numbers in the language of the interface; "just now" as that language says it.
export function setFormatLocale(next: string, justNowText = 'just now') {
  justNow = justNowText;
  if (next === locale) return;
  locale = next;
  durationFormat = durationUnits(next);
  relative = new Intl.RelativeTimeFormat(next, { numeric: 'auto' });
  dayFormat = new Intl.DateTimeFormat(next, { year: 'numeric', month: 'short', day: 'numeric' });
  exactFormat = new Intl.DateTimeFormat(next, exactOptions);
  oneDigit = new Intl.NumberFormat(next, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  noDigit = new Intl.NumberFormat(next, { maximumFractionDigits: 0, useGrouping: false });
}

export function exactDate(d: Date): string {
  return Number.isNaN(d.getTime()) ? '' : exactFormat.format(d);
}

// "5 sec", "1 hr 5 min" in the language of the interface; for the time an upload has left.
export function humanDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  const s = Math.round(seconds);
  const { second, minute, hour } = durationFormat;
  if (s < 60) return second.format(s);
  const m = Math.floor(s / 60);
  if (m < 60) return `${minute.format(m)} ${second.format(s % 60)}`;
  return `${hour.format(Math.floor(m / 60))} ${minute.format(m % 60)}`;
}

export function humanSpeed(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '';
  return `${humanSize(bytesPerSecond)}/s`;
}
