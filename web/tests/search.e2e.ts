import { test, expect, openAs } from './fixtures';
import { expectAccessible } from './a11y';

async function indexed(url: string, token: string, query: string, count: number) {
  await expect
    .poll(async () => {
      const res = await fetch(url + '/api/search/?query=' + encodeURIComponent(query), { headers: { 'X-Auth': token } });
      return ((await res.json()) as unknown[]).length;
    })
    .toBe(count);
}

test('a search with a type filter finds the right files, and a new query ends the one before', async ({ page, server }) => {
  server.put('pets/cat.png', 'png');
  server.put('pets/cat.txt', 'text');
  server.put('pets/deep/cat-2.jpg', 'jpg');
  server.put('pets/dog.png', 'png');
  await indexed(server.url, server.adminToken, 'cat', 3);
  await openAs(page, server, '/files/pets/');
  const box = page.getByRole('searchbox', { name: 'Search' });
  await box.fill('cat');
  await page.getByRole('button', { name: 'Images' }).click();
  await expect(box).toHaveValue('type:image cat');
  const results = page.getByRole('list', { name: 'Search results' });
  await expect(results.getByRole('link')).toHaveText(['/pets/cat.png', '/pets/deep/cat-2.jpg'], { useInnerText: true });
  await expectAccessible(page);

  // The first of two searches is held back: the second one ends it, with the same session id.
  const seen: { query: string; session: string | null }[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/search/')) seen.push({ query: new URL(r.url()).searchParams.get('query')!, session: r.headers()['sessionid'] ?? null });
  });
  const failed: string[] = [];
  page.on('requestfailed', (r) => failed.push(new URL(r.url()).searchParams.get('query')!));
  await page.route(/\/api\/search\/.*query=slow/, async (route) => {
    await new Promise((r) => setTimeout(r, 1500));
    await route.continue().catch(() => {});
  });
  await box.fill('slow');
  await box.press('Enter');
  await expect(page.getByRole('status').filter({ hasText: 'Searching' })).toBeVisible();
  await box.fill('dog');
  await box.press('Enter');
  await expect(results.getByRole('link')).toHaveText(['/pets/dog.png'], { useInnerText: true });
  const slow = seen.find((s) => s.query === 'slow');
  const dog = seen.find((s) => s.query === 'dog');
  expect(slow?.session).toBeTruthy();
  expect(dog?.session).toBe(slow?.session);
  await expect.poll(() => failed).toContain('slow');

  // A result opens its folder.
  await box.fill('deep');
  await box.press('Enter');
  await results.getByRole('link', { name: '/pets/deep/' }).click();
  await expect(page).toHaveURL(server.url + '/files/pets/deep/');
  await expect(page.getByRole('listbox', { name: 'Files' }).getByRole('option', { name: /cat-2\.jpg/ })).toBeVisible();

  // A file's result opens the file, in its folder.
  await box.fill('cat-2');
  await box.press('Enter');
  await results.getByRole('link', { name: '/pets/deep/cat-2.jpg' }).click();
  await expect(page.getByRole('dialog', { name: 'cat-2.jpg' })).toBeVisible();
  await expect(page).toHaveURL(server.url + '/files/pets/deep/');
  await page.keyboard.press('Escape');
  await expect(page.getByRole('listbox', { name: 'Files' }).getByRole('option', { name: /cat-2\.jpg/ })).toHaveAttribute('aria-selected', 'true');
});
