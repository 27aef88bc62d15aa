import { describe, expect, it } from 'vitest';
import { nextZoom, srtToVtt, subtitleLabel, subtitleLanguage, viewKind } from './viewer';

describe('viewer', () => {
  it.each([
    ['image', 'image'],
    ['textImmutable', 'text'],
    ['text', 'text'],
    ['pdf', 'pdf'],
    ['blob', 'other'],
    ['doc', 'other'],
  ])('shows a file of type %s as %s', (type, kind) => {
    expect(viewKind({ name: 'x', size: 1, modified: '', type })).toBe(kind);
  });
  it('turns SubRip into WebVTT', () => {
    const srt = '\uFEFF1\r\n00:00:01,500 --> 00:00:02,000\r\nHello, world\r\n';
    expect(srtToVtt(srt)).toBe('WEBVTT\n\n1\n00:00:01.500 --> 00:00:02.000\nHello, world\n');
  });
  it('labels subtitles by what follows the video name', () => {
    expect(subtitleLabel('/m/film.en.vtt', '/m/film.mp4')).toBe('en');
    expect(subtitleLabel('/m/film.srt', '/m/film.mp4')).toBe('film.srt');
    expect(subtitleLanguage('en')).toBe('en');
    expect(subtitleLanguage('director')).toBe('');
  });
  it('zooms in steps and stops at the ends', () => {
    expect(nextZoom(1, 1)).toBe(1.5);
    expect(nextZoom(1, -1)).toBe(0.75);
    expect(nextZoom(4, 1)).toBe(4);
    expect(nextZoom(0.25, -1)).toBe(0.25);
  });
});
