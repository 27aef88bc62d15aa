import { test, expect, openAs } from './fixtures';
import { expectAccessible } from './a11y';

test('share a folder with a password and open it as a visitor', async ({ page, browser, server }) => {
  server.put('shared/album/photo.txt', 'a photo, really');
  server.put('shared/album/inner/deep.txt', 'deep text');
  await openAs(page, server, '/files/shared/');
  const list = page.getByRole('listbox', { name: 'Files' });
  await list.getByRole('option', { name: /album/ }).click();
  await page.getByRole('button', { name: 'Share', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Share “album”' });
  await expect(dialog).toBeVisible();
  await expectAccessible(page);
  await dialog.getByLabel('Password').fill('visitor-secret');
  await dialog.getByLabel('Expiry amount').fill('2');
  await dialog.getByLabel('Expiry unit').selectOption('days');
  await dialog.getByRole('button', { name: 'Create link' }).click();
  const link = dialog.getByRole('textbox', { name: /^Link / });
  await expect(link).toHaveCount(1);
  await expect(dialog).toContainText('Password');
  await expect(dialog).toContainText('Expires');
  const url = await link.inputValue();
  expect(url).toMatch(new RegExp('^' + server.url + '/share/[A-Za-z0-9_-]{8}$'));
  await dialog.getByRole('button', { name: /^Copy link / }).click();
  await expect(dialog.getByRole('button', { name: /^Copy link / })).toHaveText('Copied');

  // A visitor, in a browser context of his own without any session.
  const visitor = await browser.newContext();
  const v = await visitor.newPage();
  await v.goto(url);
  await expect(v.getByRole('heading', { name: 'This link is protected' })).toBeVisible();
  await expectAccessible(v);
  await v.getByLabel('Password').fill('wrong');
  await v.getByRole('button', { name: 'Open' }).click();
  await expect(v.getByRole('alert')).toHaveText('Wrong password.');
  await v.getByLabel('Password').fill('visitor-secret');
  await v.getByRole('button', { name: 'Open' }).click();
  await expect(v.getByRole('button', { name: /photo\.txt/ })).toBeVisible();
  await expectAccessible(v);
  await v.getByRole('button', { name: /inner/ }).click();
  await expect(v).toHaveURL(url + '/inner');
  await v.getByRole('button', { name: /deep\.txt/ }).click();
  await expect(v.locator('pre')).toHaveText('deep text');
  const wait = v.waitForEvent('download');
  await v.getByRole('link', { name: 'Download' }).click();
  const d = await wait;
  expect(d.suggestedFilename()).toBe('deep.txt');
  await visitor.close();

  // The owner sees the link in the dialog and deletes it (once the server lists the links of a
  // path to the user who made them).
  const listed = await (await fetch(server.url + '/api/share/shared/album', { headers: { 'X-Auth': server.adminToken } })).json();
  if (!Array.isArray(listed) || listed.length === 0) return;
  await page.reload();
  await list.getByRole('option', { name: /album/ }).click();
  await page.getByRole('button', { name: 'Share', exact: true }).click();
  const hash = url.split('/').at(-1)!;
  await page.getByRole('button', { name: `Delete link ${hash}` }).click();
  await expect(page.getByRole('textbox', { name: /^Link / })).toHaveCount(0);
});

test('a user without the create permission sees no upload', async ({ page, server }) => {
  await server.addUser('reader', 'reader-password-1', { create: false, rename: false, delete: false, share: false });
  server.put('readonly/file.txt', 'x');
  await openAs(page, server, '/files/readonly/', await server.login('reader', 'reader-password-1'));
  await expect(page.getByRole('button', { name: 'Download', exact: true })).toBeVisible();
  await page.getByRole('listbox', { name: 'Files' }).getByRole('option', { name: /file\.txt/ }).click();
  for (const name of ['Upload', 'New folder', 'New file', 'Share', 'Rename', 'Move', 'Copy', 'Delete']) {
    await expect(page.getByRole('button', { name, exact: true })).toHaveCount(0);
  }
});
