import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, openAs, setUserMembers, userRecord, userWith } from './fixtures';
import { expectAccessible } from './a11y';

test('the Arabic interface is laid out right to left, in Arabic', async ({ page, server }) => {
  await server.addUser('samir', 'samir-password-1');
  const token = await server.login('samir', 'samir-password-1');
  const { id } = await userRecord(server, 'samir');
  // The user's own session: a user changes his own language.
  await setUserMembers(server, id, { locale: 'ar' }, token);
  await page.goto(server.url + '/login');
  await page.evaluate((t) => localStorage.setItem('quenlow.token', t), await server.login('samir', 'samir-password-1'));
  await page.goto(server.url + '/files/');
  await expect(page.getByRole('listbox', { name: 'الملفات' }).or(page.getByText('هذا المجلد فارغ.'))).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await expect(page.locator('html')).toHaveAttribute('lang', 'ar');
  await expect(page.getByRole('searchbox', { name: 'بحث' })).toBeVisible();
  // The root of the breadcrumbs is named in Arabic too.
  await expect(page.getByRole('navigation', { name: 'مسار التنقل' }).getByRole('link').first()).toHaveText('الملفات');
  const settings = page.getByRole('link', { name: 'الإعدادات' });
  // Right to left: the settings link sits left of the user name.
  const link = (await settings.boundingBox())!;
  const name = (await page.getByText('samir', { exact: true }).boundingBox())!;
  expect(link.x).toBeLessThan(name.x);
  await settings.click();
  await expect(page.getByRole('heading', { name: 'الملف الشخصي' })).toBeVisible();
  await expectAccessible(page);

  // Switching to German in the preferences changes the language at once.
  await page.getByLabel('اللغة').selectOption('de');
  await page.getByRole('button', { name: 'حفظ' }).click();
  await expect(page.getByRole('heading', { name: 'Profil' })).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('dir', 'ltr');
});

test('before login the browser’s language is used', async ({ browser, server }) => {
  const context = await browser.newContext({ locale: 'fr-FR' });
  const page = await context.newPage();
  // Only the catalogue of the language shown is fetched; English is part of the page.
  const catalogues: string[] = [];
  page.on('request', (r) => {
    const m = /\/assets\/(de|fr|ar)-[\w-]+\.js$/.exec(r.url());
    if (m) catalogues.push(m[1]);
  });
  await page.goto(server.url + '/login');
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr');
  expect(catalogues).toEqual(['fr']);
  await expect(page.getByRole('button', { name: 'Se connecter' })).toBeVisible();
  await page.getByLabel('Nom d’utilisateur').fill('admin');
  await page.getByLabel('Mot de passe').fill('wrong-password');
  await page.getByRole('button', { name: 'Se connecter' }).click();
  await expect(page.getByRole('alert')).toHaveText('Nom d’utilisateur ou mot de passe incorrect.');
  await context.close();
});

test('in German, the actions, their refusals and the upload panel speak German', async ({ page, fresh }) => {
  test.skip(!fresh.fileOps, 'the server has no file operation routes yet');
  fresh.put('de/alt.txt', 'old');
  fresh.put('de/weg.txt', 'gone soon');
  const { token } = await userWith(fresh, 'greta', { locale: 'de', viewMode: 'normal' });
  await openAs(page, fresh, '/files/de/', token);
  const list = page.getByRole('listbox', { name: 'Dateien' });
  await expect(page.getByRole('button', { name: 'Rasteransicht' })).toBeVisible();

  // A name the dialog refuses, and a refusal of the server: the file went away meanwhile.
  await list.getByRole('option', { name: /weg\.txt/ }).click();
  await page.getByRole('button', { name: 'Umbenennen' }).click();
  await page.getByLabel('Neuer Name').fill('');
  await page.getByRole('button', { name: 'Umbenennen' }).last().click();
  await expect(page.getByRole('alert')).toHaveText('Geben Sie einen Namen ein.');
  rmSync(join(fresh.root, 'de/weg.txt'));
  await page.getByLabel('Neuer Name').fill('neu.txt');
  await page.getByRole('button', { name: 'Umbenennen' }).last().click();
  await expect(page.getByRole('alert')).toHaveText('Es existiert nicht mehr. Vielleicht wurde es verschoben oder gelöscht.');
  await page.getByRole('button', { name: 'Abbrechen' }).click();

  // Deleting names the item in German quotation marks.
  await list.getByRole('option', { name: /alt\.txt/ }).click();
  await page.keyboard.press('Delete');
  await expect(page.getByRole('dialog', { name: '„alt.txt“ löschen?' })).toBeVisible();
  await page.getByRole('button', { name: 'Löschen' }).last().click();
  await expect(page.getByRole('status').filter({ hasText: '„alt.txt“ gelöscht.' })).toBeVisible();

  // The upload panel: state and amounts.
  await page.getByRole('button', { name: 'Hochladen', exact: true }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('menuitem', { name: 'Dateien hochladen' }).click();
  await (await chooser).setFiles([{ name: 'neu.txt', mimeType: 'text/plain', buffer: Buffer.from('neu') }]);
  const panel = page.getByRole('region', { name: 'Uploads' });
  await expect(panel.getByRole('listitem').filter({ hasText: 'neu.txt' })).toContainText('Fertig');
  await expect(panel).toContainText('3 B von 3 B');
  await expect(panel.getByRole('button', { name: 'Uploads ausblenden' })).toBeVisible();
  await expectAccessible(page);

  // The stored view mode "normal" shows as the list, by its German name, and stays as it was
  // when another preference changes.
  await page.goto(fresh.url + '/settings/profile');
  const view = page.getByLabel('Ansicht');
  await expect(view).toHaveValue('list');
  await expect(view.locator('option:checked')).toHaveText('Liste');
  await expect(view.locator('option')).toHaveText(['Liste', 'Raster']);
  await page.getByLabel('Dunkler Modus').check();
  const sent = page.waitForRequest((r) => r.method() === 'PUT' && r.url().includes('/api/users/'));
  await page.getByRole('button', { name: 'Speichern', exact: true }).click();
  expect((await sent).postDataJSON().which).toEqual(['darkMode']);
});

test('an administrator sees the view mode "normal" of a user by its name in the list', async ({ page, fresh }) => {
  const { id } = await userWith(fresh, 'norma', { viewMode: 'normal' });
  await openAs(page, fresh, '/files/');
  await page.goto(fresh.url + '/settings/users/' + id);
  const view = page.getByLabel('View mode');
  await expect(view).toHaveValue('list');
  await expect(view.locator('option')).toHaveText(['List', 'Grid']);
  // Saved untouched, the record keeps "normal".
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Saved.' })).toBeVisible();
  const stored = await (await fetch(fresh.url + '/api/users/' + id, { headers: { 'X-Auth': fresh.adminToken } })).json();
  expect(stored.viewMode).toBe('normal');
});
