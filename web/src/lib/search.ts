// Searching below a folder: the filter words of the query line, the server's reply read as it
// arrives, and where a result leads.
import { apiBase, request } from './api';
import { clean, encodePath } from './paths';
import type { MessageKey } from './locales/en';

export interface SearchResult {
  path: string;
  dir: boolean;
  image?: boolean;
  audio?: boolean;
  video?: boolean;
  archive?: boolean;
  doc?: boolean;
  text?: boolean;
}

// The server stops after this many results.
export const resultLimit = 101;

export const typeFilters: { word: string; label: MessageKey }[] = [
  { word: 'type:image', label: 'Images' },
  { word: 'type:audio', label: 'Music' },
  { word: 'type:video', label: 'Videos' },
  { word: 'type:doc', label: 'Documents' },
  { word: 'type:archive', label: 'Archives' },
  { word: 'type:folder', label: 'Folders' },
  { word: 'type:file', label: 'Files' },
  { word: 'case:exact', label: 'Exact case' },
];

const words = (line: string) => line.split(/\s+/).filter((w) => w !== '');

export function hasFilter(line: string, word: string): boolean {
  return words(line).includes(word);
}

// Adds the filter word in front of the terms, or takes it out again. "type:folder" and
// "type:file" exclude each other.
export function toggleFilter(line: string, word: string): string {
  const opposite: Record<string, string> = { 'type:folder': 'type:file', 'type:file': 'type:folder' };
  const rest = words(line).filter((w) => w !== word && w !== opposite[word]);
  const filters = rest.filter((w) => /^(type|case):/.test(w));
  const terms = rest.filter((w) => !/^(type|case):/.test(w));
  if (!hasFilter(line, word)) filters.push(word);
  return [...filters, ...terms].join(' ') + (terms.length === 0 && filters.length ? ' ' : '');
}

// Whether the line has something to look for besides its filters.
export function hasTerms(line: string): boolean {
  return line
    .replace(/case:exact/g, '')
    .replace(/type:\S+/g, '')
    .trim() !== '';
}

// The full path of a result: the server answers relative to the folder searched.
export function resultPath(folder: string, path: string): string {
  const full = clean(folder + '/' + path);
  return path.endsWith('/') && full !== '/' ? full + '/' : full;
}

export function resultKind(r: SearchResult): string {
  if (r.dir) return 'folder';
  for (const k of ['image', 'audio', 'video', 'archive', 'doc', 'text'] as const) if (r[k]) return k;
  return 'file';
}

// Reads a JSON array from a stream and hands over each element as soon as it is complete.
export class ArrayStreamParser {
  private buf = '';
  private depth = 0;
  private inString = false;
  private escaped = false;
  private start = -1;

  constructor(private onItem: (item: unknown) => void) {}

  push(chunk: string) {
    const base = this.buf.length;
    this.buf += chunk;
    for (let i = base; i < this.buf.length; i++) {
      const c = this.buf[i];
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (c === '\\') this.escaped = true;
        else if (c === '"') this.inString = false;
        continue;
      }
      if (c === '"') {
        this.inString = true;
        if (this.depth === 1 && this.start < 0) this.start = i;
      } else if (c === '[' || c === '{') {
        if (this.depth === 1 && this.start < 0) this.start = i;
        this.depth++;
      } else if (c === ']' || c === '}') {
        this.depth--;
        if (this.depth === 1 && this.start >= 0) this.emit(i + 1);
        if (this.depth === 0 && this.start >= 0) this.emit(i);
      } else if (c === ',' && this.depth === 1 && this.start >= 0) {
        this.emit(i);
      } else if (this.depth === 1 && this.start < 0 && c !== ',' && !/\s/.test(c)) {
        this.start = i;
      }
    }
    // Keep only what an unfinished element still needs.
    const keep = this.start >= 0 ? this.start : this.buf.length;
    this.buf = this.buf.slice(keep);
    if (this.start >= 0) this.start = 0;
  }

  private emit(end: number) {
    const text = this.buf.slice(this.start, end).trim();
    this.start = -1;
    if (text) this.onItem(JSON.parse(text));
  }
}

// Runs one search; results arrive through onResult. A newer search with the same session id
// ends this one on the server, and the signal ends it here.
export async function search(
  folder: string,
  query: string,
  sessionId: string,
  signal: AbortSignal,
  onResult: (r: SearchResult) => void,
): Promise<void> {
  const url = apiBase() + '/search' + encodePath(folder) + '?query=' + encodeURIComponent(query);
  const res = await request(url, { headers: { SessionId: sessionId }, action: 'search', signal });
  const parser = new ArrayStreamParser((item) => onResult(item as SearchResult));
  if (!res.body) {
    parser.push(await res.text());
    return;
  }
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parser.push(value);
  }
}
