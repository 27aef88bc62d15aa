import { test, expect, openAs, setUserMembers, userRecord } from './fixtures';
import { expectAccessible } from './a11y';

test('browsing: breadcrumbs, the address, back and forward, keyboard', async ({ page, server }) => {
  server.put('browse/photos/2024/beach.jpg', 'jpg');
  server.put('browse/notes.txt', 'some notes');
  await openAs(page, server, '/files/browse/');
  const list = page.getByRole('listbox', { name: 'Files' });
  await expect(list.getByRole('option')).toHaveText([/photos/, /notes\.txt/]);
  await expect(page.locator('footer.status')).toContainText('1 folder, 1 file');

  await list.getByRole('option', { name: /photos/ }).dblclick();
  await expect(page).toHaveURL(server.url + '/files/browse/photos/');
  await list.getByRole('option', { name: /2024/ }).dblclick();
  await expect(page).toHaveURL(server.url + '/files/browse/photos/2024/');
  await expect(list.getByRole('option')).toHaveText([/beach\.jpg/]);

  const crumbs = page.getByRole('navigation', { name: 'Breadcrumbs' });
  await expect(crumbs.getByRole('link')).toHaveText(['Files', 'browse', 'photos', '2024']);
  await crumbs.getByRole('link', { name: 'browse' }).click();
  await expect(page).toHaveURL(server.url + '/files/browse/');
  await page.goBack();
  await expect(page).toHaveURL(server.url + '/files/browse/photos/2024/');
  await expect(list.getByRole('option')).toHaveText([/beach\.jpg/]);
  await page.goForward();
  await expect(page).toHaveURL(server.url + '/files/browse/');
  await page.reload();
  await expect(list.getByRole('option')).toHaveText([/photos/, /notes\.txt/]);
  await list.getByRole('option', { name: /photos/ }).click();
  await expect(page.locator('footer.status')).toContainText('“photos”: 1 folder, 0 files (0 B)');
  await page.keyboard.press('Escape');

  // The keyboard alone: arrows pick, Enter opens, Backspace goes up, Escape clears.
  await list.focus();
  await page.keyboard.press('ArrowDown');
  await expect(list.getByRole('option', { name: /photos/ })).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('ArrowDown');
  await expect(list.getByRole('option', { name: /notes/ })).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('Shift+ArrowUp');
  await expect(list.locator('[aria-selected=true]')).toHaveCount(2);
  await page.keyboard.press('Escape');
  await expect(list.locator('[aria-selected=true]')).toHaveCount(0);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(server.url + '/files/browse/photos/');
  await page.getByRole('listbox', { name: 'Files' }).focus();
  await page.keyboard.press('Backspace');
  await expect(page).toHaveURL(server.url + '/files/browse/');

  await expectAccessible(page);
});

test('selection with the mouse: click, ctrl-click, shift-click, select all', async ({ page, server }) => {
  for (const n of ['a', 'b', 'c', 'd']) server.put(`select/${n}.txt`, n);
  await openAs(page, server, '/files/select/');
  const list = page.getByRole('listbox', { name: 'Files' });
  const opt = (n: string) => list.getByRole('option', { name: new RegExp(`^${n}\\.txt`) });
  await opt('a').click();
  await opt('c').click({ modifiers: ['Shift'] });
  await expect(list.locator('[aria-selected=true]')).toHaveCount(3);
  await opt('b').click({ modifiers: ['Control'] });
  await expect(list.locator('[aria-selected=true]')).toHaveCount(2);
  await expect(opt('b')).toHaveAttribute('aria-selected', 'false');
  await page.keyboard.press('Control+a');
  await expect(list.locator('[aria-selected=true]')).toHaveCount(4);
  await expect(page.locator('footer.status')).toContainText('4 selected');

  // The context menu offers what the selection allows.
  await opt('d').click({ button: 'right' });
  const menu = page.getByRole('menu');
  await expect(menu.getByRole('menuitem', { name: 'Download' })).toBeVisible();
  await expect(menu.getByRole('menuitem', { name: 'Delete' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(menu).toBeHidden();
});

test('sorting is saved to the user, dot files hide, a single click opens', async ({ page, server }) => {
  await server.addUser('sorter', 'sorter-password-1');
  server.put('sorting/big.bin', Buffer.alloc(5000));
  server.put('sorting/small.bin', Buffer.alloc(10));
  server.put('sorting/.hidden', 'x');
  server.dir('sorting/zfolder');
  const token = await server.login('sorter', 'sorter-password-1');
  await openAs(page, server, '/files/sorting/', token);
  const list = page.getByRole('listbox', { name: 'Files' });
  await expect(list.getByRole('option')).toHaveText([/zfolder/, /\.hidden/, /big\.bin/, /small\.bin/]);

  await page.getByRole('button', { name: 'Sort by size' }).click();
  await expect(list.getByRole('option')).toHaveText([/zfolder/, /\.hidden/, /small\.bin/, /big\.bin/]);
  await page.getByRole('button', { name: /Sort by size, descending/ }).click();
  await expect(list.getByRole('option')).toHaveText([/zfolder/, /big\.bin/, /small\.bin/, /\.hidden/]);

  // The choice is stored in the user record and outlives the page.
  await expect
    .poll(async () => {
      return (await userRecord(server, 'sorter')).sorting;
    })
    .toEqual({ by: 'size', asc: false });

  // hideDotfiles and singleClick come from the user record too.
  const { id } = await userRecord(server, 'sorter');
  await setUserMembers(server, id, { hideDotfiles: true, singleClick: true });
  await openAs(page, server, '/files/sorting/', await server.login('sorter', 'sorter-password-1'));
  await expect(list.getByRole('option')).toHaveText([/zfolder/, /big\.bin/, /small\.bin/]);
  await list.getByRole('option', { name: /zfolder/ }).click();
  await expect(page).toHaveURL(server.url + '/files/sorting/zfolder/');
});

test('a big folder keeps only the rows in view in the page', async ({ page, server }) => {
  for (let i = 0; i < 5000; i++) server.put(`big/file-${String(i).padStart(5, '0')}.txt`, '');
  await openAs(page, server, '/files/big/');
  const list = page.getByRole('listbox', { name: 'Files' });
  await expect(page.locator('footer.status')).toContainText('0 folders, 5000 files');
  expect(await list.getByRole('option').count()).toBeLessThan(80);
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(list.getByRole('option', { name: /file-04999\.txt/ })).toBeVisible();
  await list.focus();
  await page.keyboard.press('Home');
  await expect(list.getByRole('option', { name: /file-00000\.txt/ })).toBeVisible();
});

test('grid view is saved and the phone layout fits 375 pixels', async ({ page, server }) => {
  server.put('phone/a-rather-long-file-name-for-a-small-screen.txt', 'x');
  server.dir('phone/sub');
  await page.setViewportSize({ width: 375, height: 740 });
  await openAs(page, server, '/files/phone/');
  for (const name of ['Upload', 'New folder', 'New file', 'Download', 'Share']) {
    await expect(page.getByRole('button', { name, exact: true })).toBeVisible();
  }
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  expect(width).toBeLessThanOrEqual(375);
  await page.getByRole('button', { name: 'Grid view' }).click();
  await expect(page.getByRole('button', { name: 'List view' })).toBeVisible();
  await expectAccessible(page);
});
