// What the viewer shows for a file, and the addresses it loads it from.
import { apiBase } from './api';
import { encodePath } from './paths';
import type { FileItem } from './types';

export type ViewKind = 'image' | 'video' | 'audio' | 'pdf' | 'text' | 'other';

export function viewKind(item: FileItem): ViewKind {
  switch (item.type) {
    case 'image':
    case 'video':
    case 'audio':
    case 'pdf':
      return item.type;
    case 'text':
    case 'textImmutable':
      return 'text';
    default:
      return 'other';
  }
}

// A server-made preview of an image ("thumb" for lists, "big" for the viewer).
export function previewURL(path: string, size: 'thumb' | 'big', modified = ''): string {
  const q = modified ? '?k=' + encodeURIComponent(modified) : '';
  return apiBase() + '/preview/' + size + encodePath(path) + q;
}

// SubRip subtitles as WebVTT, the only form browsers take for text tracks.
export function srtToVtt(srt: string): string {
  const body = srt
    .replace(/^\uFEFF/, '')
    .replace(/\r\n?/g, '\n')
    .replace(/(\d\d:\d\d:\d\d),(\d\d\d)/g, '$1.$2');
  return 'WEBVTT\n\n' + body;
}

export function subtitleLabel(path: string, video: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const base = video.slice(video.lastIndexOf('/') + 1).replace(/\.[^.]*$/, '');
  const rest = name.slice(base.length).replace(/\.[^.]*$/, '').replace(/^[._\- ]+/, '');
  return rest || name;
}

// The language of a track label such as "en" or "film.de": a two-letter code or nothing.
export function subtitleLanguage(label: string): string {
  return /^[a-z]{2}$/i.test(label) ? label.toLowerCase() : '';
}

export const zoomSteps = [0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4];

export function nextZoom(current: number, dir: 1 | -1): number {
  if (dir > 0) return zoomSteps.find((z) => z > current + 1e-9) ?? zoomSteps.at(-1)!;
  return [...zoomSteps].reverse().find((z) => z < current - 1e-9) ?? zoomSteps[0];
}

// The text of a file, and saving it back; the answer of a save is the new ETag.
export async function readText(path: string): Promise<string> {
  const { rawURL, request } = await import('./api');
  const res = await request(rawURL(path, { inline: 'true' }), { action: 'read this file' });
  return res.text();
}

export async function saveText(path: string, text: string): Promise<string> {
  const { request } = await import('./api');
  const res = await request(apiBase() + '/resources' + encodePath(path), {
    method: 'PUT',
    body: text,
    action: 'save this file',
  });
  return res.headers.get('ETag') ?? '';
}
