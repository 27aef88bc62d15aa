import { describe, expect, it } from 'vitest';
import { contrastColor, isColor } from './branding';
import { parseConfig } from './config';
import { loginMessage, statusMessage } from './messages';
import { isExpired, parseToken } from './token';
import { renameTop, topNames } from './dropped';

describe('server messages', () => {
  it('speaks plainly', () => {
    expect(statusMessage(403, 'delete this')).toBe('You are not allowed to delete this.');
    expect(statusMessage(409)).toBe('Something with that name is already there.');
    expect(statusMessage(500, 'copy this')).toBe('The server failed to copy this (error 500).');
    expect(loginMessage(403, null)).toBe('Wrong username or password.');
    expect(loginMessage(429, '42')).toBe('Too many failed attempts. Try again in 42 seconds.');
    expect(loginMessage(429, '600')).toBe('Too many failed attempts. Try again in 10 minutes.');
    expect(loginMessage(429, null)).toBe('Too many failed attempts. Try again later.');
  });
});

describe('config', () => {
  it('takes known keys of the right type and drops the rest', () => {
    const c = parseConfig('{"baseURL":"/app/","name":"Box","color":7,"evil":1,"recaptcha":{"host":"h","key":"k"}}');
    expect(c.baseURL).toBe('/app');
    expect(c.name).toBe('Box');
    expect(c.color).toBe('');
    expect(c.recaptcha).toEqual({ host: 'h', key: 'k' });
    expect('evil' in c).toBe(false);
    expect(parseConfig('not json').authMethod).toBe('password');
    expect(parseConfig(null).loginPage).toBe(true);
  });
});

describe('branding', () => {
  it('picks readable text on the accent', () => {
    expect(contrastColor('#ffeb3b')).toBe('#111111');
    expect(contrastColor('#1e3a8a')).toBe('#ffffff');
    expect(contrastColor('#fff')).toBe('#111111');
    expect(isColor('#12ab34')).toBe(true);
    expect(isColor('red; background: url(x)')).toBe(false);
  });
});

describe('tokens', () => {
  const enc = (o: object) => Buffer.from(JSON.stringify(o)).toString('base64url');
  it('reads the user and expiry of a token', () => {
    const t = `${enc({ alg: 'HS256' })}.${enc({ user: { id: 3, username: 'ünï' }, exp: 100 })}.sig`;
    const c = parseToken(t)!;
    expect(c.user.username).toBe('ünï');
    expect(isExpired(c, 99)).toBe(false);
    expect(isExpired(c, 100)).toBe(true);
    expect(parseToken('a.b')).toBeNull();
    expect(parseToken(`x.${enc({ nouser: 1 })}.y`)).toBeNull();
    expect(parseToken('x.!!!.y')).toBeNull();
  });
});

describe('picked uploads', () => {
  const file = {} as File;
  const set = {
    files: [
      { file, relPath: 'a.txt' },
      { file, relPath: 'album/one.txt' },
      { file, relPath: 'album/deep/two.txt' },
    ],
    dirs: ['album', 'album/deep'],
  };
  it('names the top level', () => expect(topNames(set).sort()).toEqual(['a.txt', 'album']));
  it('renames or leaves out a top-level name', () => {
    const kept = renameTop(set, 'album', 'album (1)');
    expect(kept.dirs).toEqual(['album (1)', 'album (1)/deep']);
    expect(kept.files.map((f) => f.relPath)).toEqual(['a.txt', 'album (1)/one.txt', 'album (1)/deep/two.txt']);
    const skipped = renameTop(set, 'album', null);
    expect(skipped.dirs).toEqual([]);
    expect(skipped.files.map((f) => f.relPath)).toEqual(['a.txt']);
  });
});
