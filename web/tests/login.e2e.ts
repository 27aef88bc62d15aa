import { test, expect, adminPassword, openAs, startServer } from './fixtures';
import { expectAccessible } from './a11y';

test('logging in, a wrong password, logging out', async ({ page, server }) => {
  await page.goto(server.url + '/files/');
  await expect(page).toHaveURL(/\/login/);
  await expect(page.getByRole('button', { name: 'Log in' })).toBeVisible();
  await expectAccessible(page);

  await page.getByLabel('Username').fill('admin');
  await page.getByLabel('Password').fill('not the password');
  await page.getByRole('button', { name: 'Log in' }).click();
  await expect(page.getByRole('alert')).toHaveText('Wrong username or password.');

  await page.getByLabel('Password').fill(adminPassword);
  await page.getByRole('button', { name: 'Log in' }).click();
  await expect(page).toHaveURL(server.url + '/files/');
  await expect(page.getByRole('navigation', { name: 'Breadcrumbs' })).toContainText('Files');

  // The session survives a reload, and the browser's own downloads carry the cookie.
  await page.reload();
  await expect(page.getByRole('button', { name: 'Log out' })).toBeVisible();
  const cookies = await page.context().cookies();
  const auth = cookies.find((c) => c.name === 'auth');
  expect(auth?.sameSite).toBe('Strict');

  await page.getByRole('button', { name: 'Log out' }).click();
  await expect(page.getByRole('button', { name: 'Log in' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('quenlow.token'))).toBeNull();
});

test('the rate limit says how long to wait', async ({ page, fresh }) => {
  await page.goto(fresh.url + '/login');
  await page.getByLabel('Username').fill('admin');
  for (let i = 0; i < 12; i++) {
    await page.getByLabel('Password').fill('wrong ' + i);
    await page.getByRole('button', { name: 'Log in' }).click();
    const alert = page.getByRole('alert');
    await expect(alert).toBeVisible();
    if ((await alert.textContent())?.startsWith('Too many')) break;
  }
  await expect(page.getByRole('alert')).toHaveText(/^Too many failed attempts\. Try again in \d+ (seconds|minutes)\.$/);
});

test('a deep address is kept across the login', async ({ page, server }) => {
  server.dir('deep/inside');
  await page.goto(server.url + '/files/deep/inside/');
  await expect(page).toHaveURL(/\/login\?redirect=/);
  await page.getByLabel('Username').fill('admin');
  await page.getByLabel('Password').fill(adminPassword);
  await page.getByRole('button', { name: 'Log in' }).click();
  await expect(page).toHaveURL(server.url + '/files/deep/inside/');
});

test('the open login goes straight in', async ({ page }) => {
  const { server, stop } = await startServer(['--auth-method', 'noauth']);
  try {
    server.put('open.txt', 'x');
    await page.goto(server.url + '/');
    await expect(page.getByRole('listbox', { name: 'Files' }).getByRole('option')).toHaveText([/open\.txt/]);
    await expect(page.getByRole('button', { name: 'Log in' })).toHaveCount(0);
  } finally {
    await stop();
  }
});

test('a session near its end is renewed when the server asks', async ({ page }) => {
  const { server, stop } = await startServer(['--token-expiration', '30m']);
  try {
    // Tokens are signed in whole seconds: wait for the next one so the renewed token differs.
    await new Promise((r) => setTimeout(r, 1100));
    await openAs(page, server);
    await expect
      .poll(() => page.evaluate(() => localStorage.getItem('quenlow.token')))
      .not.toBe(server.adminToken);
    const renewed = await page.evaluate(() => localStorage.getItem('quenlow.token'));
    const cookie = (await page.context().cookies()).find((c) => c.name === 'auth');
    expect(cookie?.value).toBe(renewed);
  } finally {
    await stop();
  }
});
