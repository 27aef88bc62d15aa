// The order of a listing: folders first, then by the chosen key.
import type { FileItem, Sorting } from './types';

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function sortItems<T extends FileItem>(items: T[], sorting: Sorting): T[] {
  const dir = sorting.asc ? 1 : -1;
  const key = sorting.by === 'size' || sorting.by === 'modified' ? sorting.by : 'name';
  const times = new Map<T, number>();
  if (key === 'modified') for (const it of items) times.set(it, Date.parse(it.modified) || 0);
  return [...items].sort((a, b) => {
    if (!!a.isDir !== !!b.isDir) return a.isDir ? -1 : 1;
    let c = 0;
    if (key === 'size') c = a.size - b.size;
    else if (key === 'modified') c = times.get(a)! - times.get(b)!;
    if (c === 0) c = collator.compare(a.name, b.name);
    return c * dir;
  });
}

export function visibleItems<T extends FileItem>(items: T[], hideDotfiles: boolean): T[] {
  return hideDotfiles ? items.filter((i) => !i.name.startsWith('.')) : items;
}

// Clicking a column: the same key flips the direction, another key sorts ascending.
export function toggleSorting(current: Sorting, by: string): Sorting {
  return current.by === by ? { by, asc: !current.asc } : { by, asc: true };
}
