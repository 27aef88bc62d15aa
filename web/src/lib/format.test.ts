import { describe, expect, it } from 'vitest';
import { humanDate, humanDuration, humanSize, humanSpeed } from './format';

describe('humanSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1536, '1.5 KiB'],
    [10 * 1024, '10 KiB'],
    [5 * 1024 ** 3, '5.0 GiB'],
    [-1, ''],
    [NaN, ''],
  ])('%s bytes is %s', (n, text) => expect(humanSize(n)).toBe(text));
});

describe('humanDate', () => {
  const now = new Date('2026-06-10T12:00:00Z');
  it.each([
    ['2026-06-10T11:59:50Z', 'just now'],
    ['2026-06-10T12:00:20Z', 'just now'],
    ['2026-06-10T11:55:00Z', '5 minutes ago'],
    ['2026-06-10T09:00:00Z', '3 hours ago'],
    ['2026-06-09T11:00:00Z', 'yesterday'],
  ])('%s is %s', (iso, text) => expect(humanDate(iso, now)).toBe(text));
  it('shows a date for older times and for the future', () => {
    expect(humanDate('2025-01-02T00:00:00Z', now)).toMatch(/2025/);
    expect(humanDate('2027-01-02T12:00:00Z', now)).toMatch(/2027/);
  });
  it('is empty for what is not a date', () => expect(humanDate('nonsense', now)).toBe(''));
});

describe('durations and speeds', () => {
  it.each([
    [5, '5 sec'],
    [125, '2 min 5 sec'],
    [3 * 3600 + 60, '3 hr 1 min'],
  ])('%s seconds is %s', (s, text) => expect(humanDuration(s)).toBe(text));
  it('speed', () => {
    expect(humanSpeed(2 * 1024 * 1024)).toBe('2.0 MiB/s');
    expect(humanSpeed(0)).toBe('');
  });
});
