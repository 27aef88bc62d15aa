import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, openAs } from './fixtures';

test('the branding: name, accent colour, custom style sheet and logo; dark mode', async ({ page, fresh }) => {
  const folder = join(fresh.root, '..', 'branding');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'custom.css'), 'body { --branded: yes; } .bar { border-bottom-color: rgb(1, 2, 3) !important; }');
  writeFileSync(join(folder, 'logo.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="red"/></svg>');
  const headers = { 'X-Auth': fresh.adminToken };
  const settings = await (await fetch(fresh.url + '/api/settings', { headers })).json();
  settings.frontend = { ...settings.frontend, name: 'Team Box', color: '#0f766e', files: folder, disableUsedPercentage: true };
  const put = await fetch(fresh.url + '/api/settings', { method: 'PUT', headers, body: JSON.stringify(settings) });
  expect(put.status).toBe(200);

  await page.goto(fresh.url + '/login');
  await expect(page).toHaveTitle('Team Box');
  await expect(page.getByRole('heading', { name: 'Team Box' })).toBeVisible();
  const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
  expect(accent).toBe('#0f766e');
  const logoLoaded = await page.locator('img.logo').evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0);
  expect(logoLoaded).toBe(true);

  await openAs(page, fresh);
  await expect(page.locator('.bar')).toHaveCSS('border-bottom-color', 'rgb(1, 2, 3)');
  await expect(page.getByRole('progressbar', { name: 'Disk usage' })).toHaveCount(0);
  await expect(page.locator('html')).not.toHaveClass(/dark/);

  const res = await fetch(fresh.url + '/api/users/1', {
    method: 'PUT',
    headers,
    body: JSON.stringify({ what: 'user', which: ['darkMode'], data: { id: 1, darkMode: true } }),
  });
  expect(res.status).toBe(200);
  await openAs(page, fresh, '/files/', await fresh.login('admin', 'admin-password-1'));
  await expect(page.locator('html')).toHaveClass(/dark/);
});
