import { describe, expect, it } from 'vitest';
import { baseName, clean, crumbs, decodePath, encodePath, join, nameProblem, nextFreeName, parent } from './paths';

describe('paths', () => {
  it.each([
    ['', '/'],
    ['/a/./b//c/', '/a/b/c'],
    ['/../../etc', '/etc'],
    ['a/b/../c', '/a/c'],
  ])('clean(%s) is %s', (p, want) => expect(clean(p)).toBe(want));

  it('joins, finds parents and base names', () => {
    expect(join('/', 'a')).toBe('/a');
    expect(join('/docs', 'a b')).toBe('/docs/a b');
    expect(parent('/docs/a.txt')).toBe('/docs');
    expect(parent('/docs/')).toBe('/');
    expect(parent('/')).toBe('/');
    expect(baseName('/docs/a.txt')).toBe('a.txt');
  });

  it('encodes each element and decodes back', () => {
    const p = '/a b/c#d/e?f/100%/ü';
    expect(encodePath(p)).toBe('/a%20b/c%23d/e%3Ff/100%25/%C3%BC');
    expect(decodePath(encodePath(p))).toBe(p);
    expect(decodePath('/bad%zz')).toBe('/bad%zz');
  });

  it('makes crumbs', () => {
    expect(crumbs('/a/b')).toEqual([
      { name: 'Files', path: '/' },
      { name: 'a', path: '/a' },
      { name: 'b', path: '/a/b' },
    ]);
  });

  it.each([
    ['report.pdf', [], 'report (1).pdf'],
    ['report.pdf', ['report (1).pdf'], 'report (2).pdf'],
    ['report (1).pdf', [], 'report (2).pdf'],
    ['folder', [], 'folder (1)'],
    ['.env', [], '.env (1)'],
  ])('a free name for %s beside %j is %s', (name, taken, want) =>
    expect(nextFreeName(name, (n) => (taken as string[]).includes(n))).toBe(want));

  it('names a person may not use', () => {
    expect(nameProblem('')).not.toBe('');
    expect(nameProblem('a/b')).not.toBe('');
    expect(nameProblem('..')).not.toBe('');
    expect(nameProblem('fine.txt')).toBe('');
  });
});
