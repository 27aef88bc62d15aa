// Every page, in dark mode and in Arabic (right to left), has no serious or critical
// accessibility violation: the listing as a list and as a grid, the search panel, the viewer and
// every settings page.
import { test, expect, openAs, userWith } from './fixtures';
import { expectAccessible } from './a11y';

const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGM4IScHRwzEcQCxYxBBO0tjggAAAABJRU5ErkJggg==', 'base64');

for (const [label, data] of [
  ['in dark mode', { darkMode: true }],
  ['in Arabic', { locale: 'ar' }],
] as const) {
  test(`every page is accessible ${label}`, async ({ page, server }) => {
    const folder = label.includes('dark') ? 'dark' : 'arabic';
    server.put(`${folder}/a.png`, png);
    server.put(`${folder}/notes.txt`, 'notes');
    server.dir(`${folder}/inner`);
    const { token, id } = await userWith(server, folder + 'admin', data, { admin: true });
    await openAs(page, server, `/files/${folder}/`, token);
    if ('darkMode' in data) await expect(page.locator('html')).toHaveClass(/dark/);
    else await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
    await page.locator('[role=option]').first().click();
    await expectAccessible(page);
    await page.locator('.top button[aria-pressed]').click();
    await expect(page.locator('.top button[aria-pressed=true]')).toBeVisible();
    await expectAccessible(page);
    await page.locator('.top button[aria-pressed]').click();
    await page.getByRole('searchbox').fill('a');
    await expect(page.getByRole('search').getByRole('link').first()).toBeVisible();
    await expectAccessible(page);
    await page.keyboard.press('Escape');
    await page.locator('[role=option]', { hasText: 'a.png' }).dblclick();
    await expect(page.getByRole('dialog', { name: 'a.png' })).toBeVisible();
    await expectAccessible(page);
    for (const at of ['profile', 'shares', 'users', `users/${id}`, 'users/new', 'global']) {
      await page.goto(server.url + '/settings/' + at);
      await expect(page.locator('h1')).toBeVisible();
      await expectAccessible(page);
    }
  });
}
