// Users, the global settings and the share list: their JSON forms and the calls that read and
// change them. Errors carry the server's own words when it gives any.
import { ApiError, apiBase, request } from './api';
import { t, type MessageKey } from './i18n.svelte';
import { errorMessage } from './messages';
import { layoutOf, viewModeFor, type Layout } from './layout';
import type { Permissions, ShareLink, Sorting } from './types';

export interface Rule {
  regex: boolean;
  allow: boolean;
  path: string;
  regexp: { raw: string } | null;
}

export interface UserRecord {
  id: number;
  username: string;
  password: string;
  scope: string;
  locale: string;
  lockPassword: boolean;
  viewMode: string;
  singleClick: boolean;
  perm: Permissions;
  commands: string[] | null;
  sorting: Sorting;
  rules: Rule[] | null;
  hideDotfiles: boolean;
  dateFormat: boolean;
  darkMode?: boolean;
  disableSettings?: boolean;
}

export interface UserDefaults {
  scope: string;
  locale: string;
  viewMode: string;
  singleClick: boolean;
  sorting: Sorting;
  perm: Permissions;
  commands?: string[] | null;
  hideDotfiles: boolean;
  dateFormat: boolean;
  darkMode?: boolean;
  disableSettings?: boolean;
  [other: string]: unknown;
}

export interface Frontend {
  name: string;
  disableExternal: boolean;
  disableUsedPercentage: boolean;
  files: string;
  color: string;
}

export interface SettingsData {
  signup: boolean;
  createUserDir: boolean;
  userHomeBasePath: string;
  defaults: UserDefaults;
  rules: Rule[] | null;
  frontend: Frontend;
  shell: string[] | null;
  commands: Record<string, string[] | null> | null;
}

export const permissionNames: (keyof Permissions)[] = [
  'admin',
  'execute',
  'create',
  'rename',
  'modify',
  'delete',
  'share',
  'download',
];

export const hookEvents = ['save', 'upload', 'delete', 'rename', 'copy'] as const;

export function emptyPermissions(): Permissions {
  return { admin: false, execute: false, create: false, rename: false, modify: false, delete: false, share: false, download: false };
}

export function newUser(defaults?: Partial<UserDefaults>): UserRecord {
  return {
    id: 0,
    username: '',
    password: '',
    scope: defaults?.scope ?? '',
    locale: defaults?.locale ?? 'en',
    lockPassword: false,
    viewMode: defaults?.viewMode ?? 'list',
    singleClick: defaults?.singleClick ?? false,
    perm: { ...emptyPermissions(), ...(defaults?.perm ?? {}) },
    commands: [...(defaults?.commands ?? [])],
    sorting: { by: 'name', asc: true, ...(defaults?.sorting ?? {}) },
    rules: [],
    hideDotfiles: defaults?.hideDotfiles ?? false,
    dateFormat: defaults?.dateFormat ?? false,
    darkMode: defaults?.darkMode ?? false,
  };
}

// The members whose values differ, by their JSON names: what a change sends as "which".
export function changedMembers<T extends object>(before: T, after: T): (keyof T)[] {
  const keys = new Set([...Object.keys(before), ...Object.keys(after)] as (keyof T)[]);
  return [...keys].filter((k) => JSON.stringify(before[k]) !== JSON.stringify(after[k]));
}

// A rule as the table edits it: one text, which is a path prefix or an expression.
export interface RuleRow {
  allow: boolean;
  regex: boolean;
  value: string;
}

export function toRows(rules: Rule[] | null | undefined): RuleRow[] {
  return (rules ?? []).map((r) => ({
    allow: r.allow,
    regex: r.regex,
    value: r.regex ? (r.regexp?.raw ?? '') : r.path,
  }));
}

export function fromRows(rows: RuleRow[]): Rule[] {
  return rows
    .filter((r) => r.value.trim() !== '')
    .map((r) => ({
      allow: r.allow,
      regex: r.regex,
      path: r.regex ? '' : r.value.trim(),
      regexp: r.regex ? { raw: r.value } : null,
    }));
}

// Lines of a text area, without blanks: commands, shell words, hook command lines.
export function lines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

async function send(url: string, method: string, body: unknown, action: MessageKey): Promise<Response> {
  return request(url, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    action,
  });
}

// The users handler answers with bare statuses; these say what they mean for each action.
export function userErrorText(e: unknown, what: 'create' | 'save' | 'delete'): string {
  if (!(e instanceof ApiError)) return errorMessage(e);
  if (what === 'create' && e.status === 500) return t('The user could not be created: the name may already be taken.');
  if (what === 'create' && e.status === 400) return t('The user could not be created: a password is needed.');
  if (what === 'save' && e.status === 500) return t('The user could not be saved: the name may already be taken.');
  if (what === 'delete' && e.status === 403) return t('This user cannot be deleted: the first user always stays.');
  return e.message;
}

const usersURL = () => apiBase() + '/users';

export async function listUsers(): Promise<UserRecord[]> {
  const res = await send(usersURL(), 'GET', undefined, 'list the users');
  return (await res.json()) ?? [];
}

export async function getUser(id: number): Promise<UserRecord> {
  const res = await send(usersURL() + '/' + id, 'GET', undefined, 'read this user');
  return res.json();
}

// Creates the user; the answer is the new id (from the Location header) or 0.
export async function createUser(user: UserRecord): Promise<number> {
  const res = await send(usersURL(), 'POST', { what: 'user', which: [], data: { ...user, id: 0 } }, 'create the user');
  const at = res.headers.get('Location') ?? '';
  return Number(/(\d+)$/.exec(at)?.[1] ?? 0);
}

export async function updateUser(user: UserRecord, which: string[]): Promise<void> {
  await send(usersURL() + '/' + user.id, 'PUT', { what: 'user', which, data: user }, 'save the user');
}

export async function deleteUser(id: number): Promise<void> {
  await send(usersURL() + '/' + id, 'DELETE', undefined, 'delete the user');
}

export async function getSettings(): Promise<SettingsData> {
  const res = await send(apiBase() + '/settings', 'GET', undefined, 'read the settings');
  return res.json();
}

export async function putSettings(s: SettingsData): Promise<void> {
  await send(apiBase() + '/settings', 'PUT', s, 'save the settings');
}

export async function listAllShares(): Promise<ShareLink[]> {
  const res = await send(apiBase() + '/shares', 'GET', undefined, 'list the links');
  return (await res.json()) ?? [];
}

// A user as the form edits it: commands as lines of text, rules as table rows.
export interface UserFields {
  username: string;
  password: string;
  scope: string;
  locale: string;
  viewMode: Layout;
  perm: Permissions;
  lockPassword: boolean;
  commands: string;
  rules: RuleRow[];
}

export function toFields(u: UserRecord | UserDefaults): UserFields {
  const rec = u as Partial<UserRecord>;
  return {
    username: rec.username ?? '',
    password: '',
    scope: u.scope ?? '',
    locale: u.locale || 'en',
    viewMode: layoutOf(u.viewMode),
    perm: { ...emptyPermissions(), ...(u.perm ?? {}) },
    lockPassword: !!rec.lockPassword,
    commands: (u.commands ?? []).join('\n'),
    rules: toRows(rec.rules),
  };
}

// The user with the form's values; a password only when one was typed.
export function fromFields(base: UserRecord, f: UserFields): UserRecord {
  return {
    ...base,
    username: f.username.trim(),
    password: f.password,
    scope: f.scope,
    locale: f.locale,
    viewMode: viewModeFor(base.viewMode, f.viewMode),
    perm: { ...f.perm },
    lockPassword: f.lockPassword,
    commands: lines(f.commands),
    rules: fromRows(f.rules),
  };
}

export function defaultsFromFields(base: UserDefaults, f: UserFields): UserDefaults {
  return { ...base, scope: f.scope, locale: f.locale, viewMode: viewModeFor(base.viewMode ?? '', f.viewMode), perm: { ...f.perm }, commands: lines(f.commands) };
}
