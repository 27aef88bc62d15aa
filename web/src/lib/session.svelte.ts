// The logged-in session: the token in memory and in localStorage, and in the "auth" cookie
// (SameSite=Strict) for the downloads the browser makes itself (links, <img>, <video>).
import { config } from './config';
import { isExpired, parseToken } from './token';
import type { User } from './types';

const storageKey = 'quenlow.token';

export const session = $state<{ token: string; user: User | null; exp: number }>({
  token: '',
  user: null,
  exp: 0,
});

function cookiePath(): string {
  return (config.baseURL || '') + '/';
}

function writeCookie(value: string, maxAge?: number) {
  const secure = location.protocol === 'https:' ? '; Secure' : '';
  const age = maxAge !== undefined ? `; Max-Age=${maxAge}` : '';
  document.cookie = `auth=${value}; Path=${cookiePath()}; SameSite=Strict${age}${secure}`;
}

export function setToken(token: string): boolean {
  const claims = parseToken(token);
  if (!claims || isExpired(claims)) {
    clearSession();
    return false;
  }
  session.token = token;
  session.user = claims.user;
  session.exp = claims.exp ?? 0;
  try {
    localStorage.setItem(storageKey, token);
  } catch {
    // Storage may be refused (private windows); the session then lasts as long as the page.
  }
  writeCookie(token);
  return true;
}

export function clearSession() {
  session.token = '';
  session.user = null;
  session.exp = 0;
  try {
    localStorage.removeItem(storageKey);
  } catch {
    // nothing stored
  }
  writeCookie('', 0);
}

export function restoreSession(): boolean {
  let token = '';
  try {
    token = localStorage.getItem(storageKey) ?? '';
  } catch {
    token = '';
  }
  return token !== '' && setToken(token);
}

// Changes to the user's own record that the page keeps before the next token carries them.
export function patchUser(patch: Partial<User>) {
  if (session.user) session.user = { ...session.user, ...patch };
}
