// Requests to the server's API with the session token, and readable errors.
import { config } from './config';
import type { MessageKey } from './i18n.svelte';
import { statusMessage } from './messages';
import { inOrder } from './in_order';
import { encodePath } from './paths';
import { clearSession, session, setToken } from './session.svelte';
import type { DiskUsage, FileInfo, ShareLink, User } from './types';

export class ApiError extends Error {
  constructor(
    public status: number,
    message: string,
  ) {
    super(message);
  }
}

export const apiBase = (): string => config.baseURL + '/api';

let renewing: Promise<void> | null = null;
let onSessionEnd: () => void = () => {};

export function whenSessionEnds(fn: () => void) {
  onSessionEnd = fn;
}

export function renew(): Promise<void> {
  if (!renewing) {
    renewing = fetch(apiBase() + '/renew', { method: 'POST', headers: { 'X-Auth': session.token } })
      .then(async (res) => {
        if (res.ok) setToken(await res.text());
      })
      .catch(() => {})
      .finally(() => {
        renewing = null;
      });
  }
  return renewing;
}

export interface RequestOptions {
  method?: string;
  body?: BodyInit | null;
  headers?: Record<string, string>;
  action?: MessageKey; // "delete this file": worded into error messages
  auth?: boolean;
  signal?: AbortSignal;
}

export async function request(url: string, opts: RequestOptions = {}): Promise<Response> {
  const headers: Record<string, string> = { ...(opts.headers ?? {}) };
  if (opts.auth !== false && session.token) headers['X-Auth'] = session.token;
  let res: Response;
  try {
    res = await fetch(url, { method: opts.method ?? 'GET', body: opts.body, headers, signal: opts.signal });
  } catch (e) {
    if (opts.signal?.aborted) throw e;
    throw new ApiError(0, statusMessage(0));
  }
  if (res.headers.get('X-Renew-Token') === 'true' && session.token) void renew();
  if (res.status === 401 && opts.auth !== false && session.token) {
    clearSession();
    onSessionEnd();
  }
  if (!res.ok) throw new ApiError(res.status, statusMessage(res.status, opts.action));
  return res;
}

const resources = (path: string) => apiBase() + '/resources' + encodePath(path);

export async function getResource(path: string): Promise<FileInfo> {
  const res = await request(resources(path), { action: 'open this folder' });
  return res.json();
}

export async function diskUsage(path: string): Promise<DiskUsage> {
  const res = await request(apiBase() + '/usage' + encodePath(path), { action: 'read the disk usage' });
  return res.json();
}

const overrideQuery = (override: boolean) => (override ? '?override=true' : '');

export async function createFolder(path: string): Promise<void> {
  await request(resources(path.replace(/\/?$/, '/')), { method: 'POST', action: 'create this folder' });
}

export async function createFile(path: string, body: BodyInit = '', override = false): Promise<void> {
  await request(resources(path) + overrideQuery(override), {
    method: 'POST',
    body,
    action: 'create this file',
  });
}

export async function removeResource(path: string): Promise<void> {
  await request(resources(path), { method: 'DELETE', action: 'delete this' });
}

export async function patchResource(
  action: 'rename' | 'copy',
  from: string,
  to: string,
  override = false,
): Promise<void> {
  const q = new URLSearchParams({ action, destination: to });
  if (override) q.set('override', 'true');
  await request(resources(from) + '?' + q.toString().replace(/\+/g, '%20'), {
    method: 'PATCH',
    action: action === 'rename' ? 'move this' : 'copy this',
  });
}

export function rawURL(path: string, params: Record<string, string> = {}): string {
  const q = new URLSearchParams(params).toString();
  return apiBase() + '/raw' + encodePath(path) + (q ? '?' + q : '');
}

export async function listShares(path: string): Promise<ShareLink[]> {
  const res = await request(apiBase() + '/share' + encodePath(path), { action: 'list the links' });
  return (await res.json()) ?? [];
}

export async function createShare(
  path: string,
  body: { password: string; expires: string; unit: string },
): Promise<ShareLink> {
  const res = await request(apiBase() + '/share' + encodePath(path), {
    method: 'POST',
    body: JSON.stringify(body),
    headers: { 'Content-Type': 'application/json' },
    action: 'create the link',
  });
  return res.json();
}

export async function deleteShare(hash: string): Promise<void> {
  await request(apiBase() + '/share/' + encodeURIComponent(hash), {
    method: 'DELETE',
    action: 'delete the link',
  });
}

// Preferences saved from the listing as they change, one save after the other.
const preferenceSaves = inOrder();

// Saves the members which of the user's own record; saves made in quick succession are sent in
// the order they were made, so the server keeps the last choice.
export function savePreferences(user: User, which: (keyof User)[]): Promise<void> {
  return preferenceSaves(() => saveUser(user, which));
}

export async function saveUser(user: User, which: (keyof User)[]): Promise<void> {
  const data: Record<string, unknown> = { id: user.id };
  for (const k of which) data[k] = user[k];
  await request(apiBase() + '/users/' + user.id, {
    method: 'PUT',
    body: JSON.stringify({ what: 'user', which, data }),
    headers: { 'Content-Type': 'application/json' },
    action: 'save your preferences',
  });
}

export function shareURL(hash: string): string {
  return location.origin + config.baseURL + '/share/' + encodeURIComponent(hash);
}
