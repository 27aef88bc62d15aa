import { test, expect } from './fixtures';
import { expectAccessible } from './a11y';

test('the Arabic interface is laid out right to left, in Arabic', async ({ page, server }) => {
  await server.addUser('samir', 'samir-password-1');
  const token = await server.login('samir', 'samir-password-1');
  const users = await (await fetch(server.url + '/api/users', { headers: { 'X-Auth': server.adminToken } })).json();
  const id = users.find((u: { username: string }) => u.username === 'samir').id;
  const res = await fetch(server.url + '/api/users/' + id, {
    method: 'PUT',
    headers: { 'X-Auth': token },
    body: JSON.stringify({ what: 'user', which: ['locale'], data: { id, locale: 'ar' } }),
  });
  expect(res.status).toBe(200);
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
  await page.goto(server.url + '/login');
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr');
  await expect(page.getByRole('button', { name: 'Se connecter' })).toBeVisible();
  await page.getByLabel('Nom d’utilisateur').fill('admin');
  await page.getByLabel('Mot de passe').fill('wrong-password');
  await page.getByRole('button', { name: 'Se connecter' }).click();
  await expect(page.getByRole('alert')).toHaveText('Nom d’utilisateur ou mot de passe incorrect.');
  await context.close();
});
