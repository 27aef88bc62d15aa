import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, openAs, startServer } from './fixtures';
import { expectAccessible } from './a11y';
import type { Page } from '@playwright/test';
import type { Server } from './fixtures';

async function openSettings(page: Page, server: Server, path: string, token = server.adminToken) {
  await openAs(page, server, '/files/', token);
  await page.goto(server.url + path);
}

test('an administrator makes a user with a deny rule, who then cannot see that folder', async ({ page, browser, fresh }) => {
  fresh.put('open/visible.txt', 'seen');
  fresh.put('secret/hidden.txt', 'not for you');
  await openAs(page, fresh, '/files/');
  await page.getByRole('link', { name: 'Settings' }).click();
  await page.getByRole('navigation', { name: 'Settings' }).getByRole('link', { name: 'Users' }).click();
  await expect(page.getByRole('link', { name: 'admin' })).toBeVisible();
  await expectAccessible(page);
  await page.getByRole('link', { name: 'New user' }).click();
  await page.getByLabel('Username').fill('dora');
  await page.getByLabel('Password', { exact: true }).fill('dora-password-1');
  await page.getByLabel('Scope').fill('/');
  await page.getByLabel('Download').check();
  await page.getByRole('button', { name: 'Add rule' }).click();
  await page.getByLabel('Path or expression of rule 1').fill('/secret');
  await expectAccessible(page);
  await page.getByRole('button', { name: 'Create' }).click();
  await expect(page.getByRole('heading', { name: 'User “dora”' })).toBeVisible();
  await expect(page.getByLabel('Path or expression of rule 1')).toHaveValue('/secret');
  await expect(page.getByLabel('Verdict of rule 1')).toHaveValue('false');

  // A second user of the same name is refused, in words.
  await page.goto(fresh.url + '/settings/users/new');
  await page.getByLabel('Username').fill('dora');
  await page.getByLabel('Password', { exact: true }).fill('another-password-1');
  await page.getByRole('button', { name: 'Create' }).click();
  await expect(page.getByRole('alert')).toContainText('name may already be taken');

  // The first user cannot be deleted.
  await page.goto(fresh.url + '/settings/users/1');
  await page.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('button', { name: 'Yes, delete' }).click();
  await expect(page.getByRole('alert')).toContainText('first user');

  const dora = await browser.newPage();
  await openAs(dora, fresh, '/files/', await fresh.login('dora', 'dora-password-1'));
  const list = dora.getByRole('listbox', { name: 'Files' });
  await expect(list.getByRole('option', { name: /open/ })).toBeVisible();
  await expect(list.getByRole('option', { name: /secret/ })).toHaveCount(0);
  await dora.close();
});

test('preferences persist across a reload', async ({ page, server }) => {
  await server.addUser('prefs', 'prefs-password-1');
  await openSettings(page, server, '/settings/profile', await server.login('prefs', 'prefs-password-1'));
  await expect(page.getByRole('heading', { name: 'Profile' })).toBeVisible();
  await page.getByLabel('Dark mode').check();
  await page.getByLabel('Hide files whose name starts with a dot').check();
  await page.getByLabel('Dates').selectOption({ label: 'Absolute (date and time)' });
  await expectAccessible(page);
  const sent = page.waitForRequest((r) => r.method() === 'PUT' && r.url().includes('/api/users/'));
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const body = (await sent).postDataJSON();
  expect([...body.which].sort()).toEqual(['darkMode', 'dateFormat', 'hideDotfiles']);
  await expect(page.getByRole('status').filter({ hasText: 'Saved.' })).toBeVisible();
  await expect(page.locator('html')).toHaveClass(/dark/);
  await page.reload();
  await expect(page.getByLabel('Dark mode')).toBeChecked();
  await expect(page.getByLabel('Hide files whose name starts with a dot')).toBeChecked();
  await expect(page.locator('html')).toHaveClass(/dark/);
});

test('the share links page lists, copies and deletes links', async ({ page, server }) => {
  server.put('links/a.txt', 'a');
  const res = await fetch(server.url + '/api/share/links/a.txt', {
    method: 'POST',
    headers: { 'X-Auth': server.adminToken },
    body: JSON.stringify({ password: 'pw-secret-1', expires: '', unit: '' }),
  });
  expect(res.status).toBe(200);
  const { hash } = await res.json();
  await openSettings(page, server, '/settings/shares');
  const row = page.getByRole('row', { name: /\/links\/a\.txt/ });
  await expect(row).toContainText('Never');
  await expect(row).toContainText('Yes');
  await expectAccessible(page);
  await page.getByRole('button', { name: `Delete link ${hash}` }).click();
  await expect(page.getByRole('row', { name: /\/links\/a\.txt/ })).toHaveCount(0);
});

test('a hook command set in the settings runs on the next upload', async ({ page }) => {
  const { server, stop } = await startServer(['--enable-exec']);
  try {
    const marker = join(server.root, 'hook-ran.txt');
    await openSettings(page, server, '/settings/global');
    await page.getByLabel('Shell that runs the commands').fill('/bin/sh -c');
    await page.getByRole('button', { name: 'Add after upload command' }).click();
    await page.getByLabel('after upload command 1', { exact: true }).fill(`echo ran > ${marker}`);
    await expectAccessible(page);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect(page.getByRole('status').filter({ hasText: 'Saved.' })).toBeVisible();
    await page.reload();
    await expect(page.getByLabel('after upload command 1', { exact: true })).toHaveValue(`echo ran > ${marker}`);
    expect(existsSync(marker)).toBe(false);
    // The next upload, through the page's upload button.
    await page.goto(server.url + '/files/');
    await page.getByRole('button', { name: 'Upload', exact: true }).click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('menuitem', { name: 'Upload files' }).click();
    await (await chooser).setFiles([{ name: 'uploaded.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') }]);
    await expect(page.getByRole('region', { name: 'Uploads' }).getByRole('listitem').filter({ hasText: 'uploaded.txt' })).toContainText('Done');
    await expect.poll(() => existsSync(marker) && readFileSync(marker, 'utf8')).toBe('ran\n');
  } finally {
    await stop();
  }
});
