import { describe, expect, it } from 'vitest';
import { sortItems, toggleSorting, visibleItems } from './sort';
import type { FileItem } from './types';

const item = (name: string, size: number, modified: string, isDir = false): FileItem => ({
  name, size, modified, isDir, type: '',
});
const items = [
  item('file10.txt', 30, '2024-01-03T00:00:00Z'),
  item('File2.txt', 10, '2024-01-01T00:00:00Z'),
  item('zdir', 4096, '2024-01-02T00:00:00Z', true),
  item('.hidden', 20, '2024-01-04T00:00:00Z'),
];
const names = (l: FileItem[]) => l.map((i) => i.name);

describe('sortItems', () => {
  it('puts folders first and compares names naturally, without case', () => {
    expect(names(sortItems(items, { by: 'name', asc: true }))).toEqual(['zdir', '.hidden', 'File2.txt', 'file10.txt']);
    expect(names(sortItems(items, { by: 'name', asc: false }))).toEqual(['zdir', 'file10.txt', 'File2.txt', '.hidden']);
  });
  it('sorts by size and by time', () => {
    expect(names(sortItems(items, { by: 'size', asc: true }))).toEqual(['zdir', 'File2.txt', '.hidden', 'file10.txt']);
    expect(names(sortItems(items, { by: 'modified', asc: false }))).toEqual(['zdir', '.hidden', 'file10.txt', 'File2.txt']);
  });
  it('treats an unknown key as the name and leaves the input alone', () => {
    const copy = [...items];
    expect(names(sortItems(items, { by: '', asc: true }))[1]).toBe('.hidden');
    expect(items).toEqual(copy);
  });
  it('hides dot files when asked', () => {
    expect(names(visibleItems(items, true))).not.toContain('.hidden');
    expect(visibleItems(items, false)).toHaveLength(4);
  });
  it('toggles', () => {
    expect(toggleSorting({ by: 'name', asc: true }, 'name')).toEqual({ by: 'name', asc: false });
    expect(toggleSorting({ by: 'name', asc: false }, 'size')).toEqual({ by: 'size', asc: true });
  });
});
