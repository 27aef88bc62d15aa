import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, openAs } from './fixtures';

test('new folder, new file, rename, move, copy and delete', async ({ page, server }) => {
  test.skip(!server.fileOps, 'the server has no file operation routes yet');
  server.put('ops/start.txt', 'start');
  await openAs(page, server, '/files/ops/');
  const list = page.getByRole('listbox', { name: 'Files' });
  const opt = (name: string) => list.getByRole('option', { name: new RegExp(`^${name.replace('.', '\\.')}`) });

  await page.getByRole('button', { name: 'New folder' }).click();
  await page.getByRole('dialog').getByLabel('Name').fill('target');
  await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
  await expect(opt('target')).toBeVisible();

  await page.getByRole('button', { name: 'New file' }).click();
  await page.getByRole('dialog').getByLabel('Name').fill('empty.md');
  await page.keyboard.press('Enter');
  await expect(opt('empty.md')).toBeVisible();
  expect(readFileSync(join(server.root, 'ops/empty.md'), 'utf8')).toBe('');

  // A name already taken is a readable message, and nothing changes.
  await page.getByRole('button', { name: 'New folder' }).click();
  await page.getByRole('dialog').getByLabel('Name').fill('target');
  await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
  await expect(page.getByRole('dialog').getByRole('alert')).toHaveText('“target” already exists here.');
  await page.keyboard.press('Escape');

  await opt('start.txt').click();
  await page.keyboard.press('F2');
  await page.getByRole('dialog').getByLabel('New name').fill('renamed.txt');
  await page.getByRole('dialog').getByRole('button', { name: 'Rename' }).click();
  await expect(opt('renamed.txt')).toBeVisible();
  expect(existsSync(join(server.root, 'ops/start.txt'))).toBe(false);

  await opt('renamed.txt').click();
  await page.getByRole('button', { name: 'Copy', exact: true }).click();
  let picker = page.getByRole('dialog', { name: 'Copy “renamed.txt”' });
  await picker.getByRole('button', { name: 'target' }).click();
  await picker.getByRole('button', { name: 'Copy here' }).click();
  await expect(picker).toBeHidden();
  expect(readFileSync(join(server.root, 'ops/target/renamed.txt'), 'utf8')).toBe('start');

  await opt('empty.md').click();
  await page.getByRole('button', { name: 'Move', exact: true }).click();
  picker = page.getByRole('dialog', { name: 'Move “empty.md”' });
  await picker.getByRole('button', { name: 'target' }).click();
  await picker.getByRole('button', { name: 'Move here' }).click();
  await expect(opt('empty.md')).toHaveCount(0);
  expect(existsSync(join(server.root, 'ops/target/empty.md'))).toBe(true);

  await opt('target').click();
  await opt('renamed.txt').click({ modifiers: ['Control'] });
  await page.keyboard.press('Delete');
  const confirm = page.getByRole('dialog', { name: 'Delete 2 items?' });
  await expect(confirm).toContainText('target');
  await expect(confirm).toContainText('renamed.txt');
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByText('This folder is empty.')).toBeVisible();
  expect(existsSync(join(server.root, 'ops/target'))).toBe(false);
});

test('the keyboard alone: log in, find a file, rename it, delete it', async ({ page, server }) => {
  test.skip(!server.fileOps, 'the server has no file operation routes yet');
  server.put('keys/only.txt', 'x');
  await page.goto(server.url + '/files/keys/');
  await page.keyboard.type('admin');
  await page.keyboard.press('Tab');
  await page.keyboard.type('admin-password-1');
  await page.keyboard.press('Enter');
  const list = page.getByRole('listbox', { name: 'Files' });
  await expect(list.getByRole('option')).toHaveText([/only\.txt/]);
  for (let i = 0; i < 40; i++) {
    if (await list.evaluate((el) => el === document.activeElement)) break;
    await page.keyboard.press('Tab');
  }
  await expect(list).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('F2');
  await expect(page.getByRole('dialog').getByLabel('New name')).toBeFocused();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('typed.txt');
  await page.keyboard.press('Enter');
  await expect(list.getByRole('option')).toHaveText([/typed\.txt/]);
  await expect(list).toBeFocused();
  await page.keyboard.press('Delete');
  await expect(page.getByRole('dialog', { name: 'Delete “typed.txt”?' })).toBeVisible();
  await page.keyboard.press('Enter');
  await expect(page.getByText('This folder is empty.')).toBeVisible();
  expect(existsSync(join(server.root, 'keys/typed.txt'))).toBe(false);
});
