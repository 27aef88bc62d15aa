// Paths inside a user's tree ("/docs/a b.txt") and the URLs that carry them.
import type { MessageKey } from './locales/en';

export function join(dir: string, name: string): string {
  return (dir.endsWith('/') ? dir : dir + '/') + name;
}

export function parent(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

// Cleans a path: one leading "/", no empty or "." elements, ".." never climbing above "/".
export function clean(path: string): string {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return '/' + out.join('/');
}

// Each element percent-encoded, "/" kept: "/a b/c#d" -> "/a%20b/c%23d".
export function encodePath(path: string): string {
  return path
    .split('/')
    .map((p) => encodeURIComponent(p))
    .join('/');
}

export function decodePath(path: string): string {
  return path
    .split('/')
    .map((p) => {
      try {
        return decodeURIComponent(p);
      } catch {
        return p;
      }
    })
    .join('/');
}

// The crumbs of a path: [{name:"Files", path:"/"}, {name:"docs", path:"/docs"}, ...].
export function crumbs(path: string, rootName = 'Files'): { name: string; path: string }[] {
  const out = [{ name: rootName, path: '/' }];
  let at = '';
  for (const part of clean(path).split('/').filter(Boolean)) {
    at += '/' + part;
    out.push({ name: part, path: at });
  }
  return out;
}

// "report.pdf" -> "report (1).pdf", "report (1).pdf" -> "report (2).pdf", for "keep both".
export function nextFreeName(name: string, taken: (n: string) => boolean): string {
  const dot = name.lastIndexOf('.');
  const hasExt = dot > 0;
  let stem = hasExt ? name.slice(0, dot) : name;
  const ext = hasExt ? name.slice(dot) : '';
  let n = 1;
  const m = /^(.*) \((\d+)\)$/.exec(stem);
  if (m) {
    stem = m[1];
    n = Number(m[2]) + 1;
  }
  for (;; n++) {
    const candidate = `${stem} (${n})${ext}`;
    if (!taken(candidate)) return candidate;
  }
}

// A name a person may give to a new file or folder.
// The problem is a catalogue text, empty when there is none.
export function nameProblem(name: string): MessageKey | '' {
  if (name.trim() === '') return 'Enter a name.';
  if (name.includes('/')) return 'A name cannot contain “/”.';
  if (name === '.' || name === '..') return 'This name is reserved.';
  return '';
}
