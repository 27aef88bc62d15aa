import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, openAs } from './fixtures';
import { expectAccessible } from './a11y';

// A 4x4 red PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGM4IScHRwzEcQCxYxBBO0tjggAAAABJRU5ErkJggg==', 'base64');

test('the image viewer steps through the folder and zooms', async ({ page, server }) => {
  for (const name of ['a.png', 'b.png', 'c.png']) server.put('album/' + name, png);
  await openAs(page, server, '/files/album/');
  await page.getByRole('listbox', { name: 'Files' }).getByRole('option', { name: /a\.png/ }).dblclick();
  const viewer = page.getByRole('dialog', { name: 'a.png' });
  await expect(viewer).toBeVisible();
  const img = viewer.getByRole('img', { name: 'a.png' });
  await expect(img).toBeVisible();
  await expect.poll(() => img.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth)).toBe(4);
  await expectAccessible(page);
  await viewer.getByRole('button', { name: 'Next' }).click();
  await expect(page.getByRole('dialog', { name: 'b.png' })).toBeVisible();
  await page.keyboard.press('ArrowRight');
  await expect(page.getByRole('dialog', { name: 'c.png' })).toBeVisible();
  await page.keyboard.press('ArrowRight');
  await expect(page.getByRole('dialog', { name: 'a.png' })).toBeVisible();
  await page.getByRole('button', { name: 'Previous' }).click();
  await expect(page.getByRole('dialog', { name: 'c.png' })).toBeVisible();
  await page.getByRole('navigation', { name: 'Images of the folder' }).getByRole('button', { name: 'b.png' }).click();
  const dialog = page.getByRole('dialog', { name: 'b.png' });
  await dialog.getByRole('button', { name: 'Zoom in' }).click();
  await expect(dialog).toContainText('150%');
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toHaveCount(0);
});

test('edit and save a text file, and read one without the modify permission', async ({ page, browser, server }) => {
  server.put('notes/todo.md', '# Todo\n');
  await openAs(page, server, '/files/notes/');
  await page.getByRole('listbox', { name: 'Files' }).getByRole('option', { name: /todo\.md/ }).dblclick();
  const viewer = page.getByRole('dialog', { name: 'todo.md' });
  const content = viewer.getByRole('textbox', { name: 'Content of todo.md' });
  await expect(content).toContainText('# Todo');
  await expect(viewer.locator('.cm-lineNumbers')).toBeVisible();
  await content.click();
  await page.keyboard.press('ControlOrMeta+End');
  await page.keyboard.type('- write tests');
  await expect(viewer).toContainText('Not saved');
  await expectAccessible(page);
  await viewer.getByRole('button', { name: 'Save' }).click();
  await expect(viewer).toContainText(/Saved "[^"]+"/);
  expect(readFileSync(join(server.root, 'notes/todo.md'), 'utf8')).toBe('# Todo\n- write tests');

  await server.addUser('viewer', 'viewer-password-1', { modify: false });
  const other = await browser.newPage();
  await openAs(other, server, '/files/notes/', await server.login('viewer', 'viewer-password-1'));
  await other.getByRole('listbox', { name: 'Files' }).getByRole('option', { name: /todo\.md/ }).dblclick();
  const ro = other.getByRole('dialog', { name: 'todo.md' });
  await expect(ro.getByLabel('Content of todo.md')).toHaveText('# Todo\n- write tests');
  await expect(ro.getByRole('button', { name: 'Save' })).toHaveCount(0);
  await other.close();
});

test('a video asks for ranges and lists its subtitles as text tracks', async ({ page, server }) => {
  server.put('films/film.mp4', Buffer.alloc(64 * 1024, 1));
  server.put('films/film.en.vtt', 'WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n');
  server.put('films/film.srt', '1\n00:00:00,000 --> 00:00:01,000\nHallo\n');
  await openAs(page, server, '/files/films/');
  const ranged = page.waitForResponse((r) => r.url().includes('/api/raw/films/film.mp4') && !!r.request().headers()['range']);
  await page.getByRole('listbox', { name: 'Files' }).getByRole('option', { name: /film\.mp4/ }).dblclick();
  const viewer = page.getByRole('dialog', { name: 'film.mp4' });
  await expect(viewer.locator('video')).toBeVisible();
  expect((await ranged).status()).toBe(206);
  await expect(viewer.locator('video track')).toHaveCount(2);
  const labels = await viewer.locator('video track').evaluateAll((ts) => ts.map((t) => (t as HTMLTrackElement).label).sort());
  expect(labels).toEqual(['en', 'film.srt']);
  await expectAccessible(page);
});
