// A real quenlow server per test worker, on a free loopback port with a temporary root and
// database, and helpers to log in and to make users and files through the API.
import { test as base, expect, type Page } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const adminPassword = 'admin-password-1';

export interface Server {
  url: string;
  root: string;
  adminToken: string;
  // Whether the server creates, deletes, moves and copies files (the file operation routes).
  fileOps: boolean;
  // Whether the server takes resumable uploads.
  tus: boolean;
  login(username: string, password: string): Promise<string>;
  addUser(username: string, password: string, perm?: Partial<Record<string, boolean>>): Promise<void>;
  put(relPath: string, content: string | Buffer): void;
  dir(relPath: string): void;
}

export async function startServer(extraArgs: string[] = []): Promise<{ server: Server; stop: () => Promise<void> }> {
  const tmp = mkdtempSync(join(tmpdir(), 'quenlow-web-'));
  const root = join(tmp, 'root');
  mkdirSync(root);
  const proc: ChildProcess = spawn(
    process.env.QUENLOW_BIN!,
    ['serve', '--port', '0', '--root', root, '--database', join(tmp, 'q.db'), '--admin-password', adminPassword, ...extraArgs],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  const url = await new Promise<string>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('quenlow did not start: ' + text)), 15_000);
    proc.stderr!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)\//.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => reject(new Error(`quenlow exited with ${code}: ${text}`)));
  });
  proc.stderr!.resume();

  const login = async (username: string, password: string) => {
    const res = await fetch(url + '/api/login', { method: 'POST', body: JSON.stringify({ username, password }) });
    expect(res.status, `login of ${username}`).toBe(200);
    return res.text();
  };
  const adminToken = await login('admin', adminPassword);
  const probe = await fetch(url + '/api/resources/.quenlow-probe/', { method: 'POST', headers: { 'X-Auth': adminToken } });
  const fileOps = probe.status === 201 || probe.status === 200 || probe.status === 409;
  if (fileOps) await fetch(url + '/api/resources/.quenlow-probe/', { method: 'DELETE', headers: { 'X-Auth': adminToken } });
  // A resumable upload of one byte, made and terminated again.
  const tusProbe = await fetch(url + '/api/tus/.quenlow-probe', {
    method: 'POST',
    headers: { 'X-Auth': adminToken, 'Tus-Resumable': '1.0.0', 'Upload-Length': '1' },
  });
  const tus = tusProbe.status === 201 && tusProbe.headers.has('location');
  if (tus) {
    const at = new URL(tusProbe.headers.get('location')!, url + '/api/tus/').toString();
    await fetch(at, { method: 'DELETE', headers: { 'X-Auth': adminToken, 'Tus-Resumable': '1.0.0' } });
  }

  const server: Server = {
    url,
    root,
    adminToken,
    fileOps,
    tus,
    login,
    async addUser(username, password, perm = {}) {
      const full = {
        admin: false, execute: false, create: true, rename: true, modify: true,
        delete: true, share: true, download: true, ...perm,
      };
      const res = await fetch(url + '/api/users', {
        method: 'POST',
        headers: { 'X-Auth': adminToken },
        body: JSON.stringify({
          what: 'user',
          which: [],
          data: { username, password, scope: '/', perm: full, viewMode: 'list', sorting: { by: 'name', asc: true } },
        }),
      });
      expect(res.status, `creating ${username}`).toBe(201);
    },
    put(relPath, content) {
      const p = join(root, relPath);
      mkdirSync(join(p, '..'), { recursive: true });
      writeFileSync(p, content);
    },
    dir(relPath) {
      mkdirSync(join(root, relPath), { recursive: true });
    },
  };
  const stop = async () => {
    proc.kill('SIGTERM');
    await new Promise((r) => proc.once('exit', r));
    rmSync(tmp, { recursive: true, force: true });
  };
  return { server, stop };
}

// Opens the application already logged in (the login page has its own tests).
// The stored record of the user called name, as the administrator's users list shows it.
export async function userRecord(server: Server, name: string) {
  const users = await (await fetch(server.url + '/api/users', { headers: { 'X-Auth': server.adminToken } })).json();
  return users.find((u: { username: string }) => u.username === name);
}

// Gives user id's record the members of data, through the session token (the administrator's
// unless told).
export async function setUserMembers(server: Server, id: number, data: Record<string, unknown>, token = server.adminToken) {
  const res = await fetch(server.url + '/api/users/' + id, {
    method: 'PUT',
    headers: { 'X-Auth': token },
    body: JSON.stringify({ what: 'user', which: Object.keys(data), data: { id, ...data } }),
  });
  expect(res.status).toBe(200);
}

// A user made through addUser (password NAME-password-1, perm over its defaults) whose record the
// administrator then gives the members of data; his id and a session of his.
export async function userWith(
  server: Server,
  name: string,
  data: Record<string, unknown>,
  perm: Partial<Record<string, boolean>> = {},
): Promise<{ token: string; id: number }> {
  await server.addUser(name, name + '-password-1', perm);
  const { id } = await userRecord(server, name);
  await setUserMembers(server, id, data);
  return { token: await server.login(name, name + '-password-1'), id };
}

export async function openAs(page: Page, server: Server, path = '/files/', token = server.adminToken) {
  await page.goto(server.url + '/login');
  await page.evaluate((t) => localStorage.setItem('quenlow.token', t), token);
  await page.goto(server.url + path);
  // The listing, or the empty folder's note, in whatever language the user reads.
  await expect(page.getByRole('listbox').or(page.locator('main .empty'))).toBeVisible();
}

export const test = base.extend<{ fresh: Server }, { server: Server }>({
  server: [
    async ({}, use) => {
      const { server, stop } = await startServer();
      await use(server);
      await stop();
    },
    { scope: 'worker' },
  ],
  // A server of its own for a test that needs a tree nobody else touches.
  fresh: async ({}, use) => {
    const { server, stop } = await startServer();
    await use(server);
    await stop();
  },
});

export { expect };
