import { describe, expect, it } from 'vitest';
import { ArrayStreamParser, hasTerms, resultKind, resultPath, toggleFilter } from './search';

describe('ArrayStreamParser', () => {
  it('hands over each element once it is complete, whatever the chunks', () => {
    const text = '[{"dir":true,"path":"a, b/"},{"dir":false,"image":true,"path":"a \\"q\\" }.png"}, 3, "x"]';
    for (const size of [1, 2, 5, 7, text.length]) {
      const got: unknown[] = [];
      const p = new ArrayStreamParser((i) => got.push(i));
      for (let i = 0; i < text.length; i += size) p.push(text.slice(i, i + size));
      expect(got).toEqual([{ dir: true, path: 'a, b/' }, { dir: false, image: true, path: 'a "q" }.png' }, 3, 'x']);
    }
  });
  it('reads an empty list as nothing', () => {
    const got: unknown[] = [];
    new ArrayStreamParser((i) => got.push(i)).push('[]\n');
    expect(got).toEqual([]);
  });
});

describe('filters', () => {
  it.each([
    ['cat', 'type:image', 'type:image cat'],
    ['type:image cat', 'type:image', 'cat'],
    ['type:file cat', 'type:folder', 'type:folder cat'],
    ['', 'case:exact', 'case:exact '],
    ['type:video  "a b"', 'type:audio', 'type:video type:audio "a b"'],
  ])('toggling in %j the word %s gives %j', (line, word, want) => {
    expect(toggleFilter(line, word)).toBe(want);
  });
  it('tell whether there is anything to look for', () => {
    expect(hasTerms('type:image ')).toBe(false);
    expect(hasTerms('case:exact type:largerThan=5 x')).toBe(true);
  });
});

describe('results', () => {
  it.each([
    ['/', '/a.txt', '/a.txt'],
    ['/', 'sub/', '/sub/'],
    ['/docs', '/a.txt', '/docs/a.txt'],
    ['/docs/', 'x/y.png', '/docs/x/y.png'],
  ])('in %s the result %s is %s', (folder, path, want) => {
    expect(resultPath(folder, path)).toBe(want);
  });
  it('name their kind', () => {
    expect(resultKind({ path: 'a/', dir: true, archive: true })).toBe('folder');
    expect(resultKind({ path: 'a.png', dir: false, image: true })).toBe('image');
    expect(resultKind({ path: 'a', dir: false })).toBe('file');
  });
});
