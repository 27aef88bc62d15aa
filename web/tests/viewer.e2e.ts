import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Frame } from '@playwright/test';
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

// A one-page PDF that says "Hello PDF": catalogue, page tree, page, content stream, font, and
// the cross-reference table with each object's byte offset.
function onePagePdf(): Buffer {
  const content = 'BT /F1 24 Tf 20 40 Td (Hello PDF) Tj ET';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  pdf += offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

test('a PDF opens in the browser’s PDF viewer, from the inline raw download', async ({ page, browser, server }) => {
  server.put('papers/hello.pdf', onePagePdf());
  await openAs(page, server, '/files/papers/');
  const served = page.waitForResponse((r) => r.url().includes('/api/raw/papers/hello.pdf') && r.request().resourceType() === 'document');
  await page.getByRole('listbox', { name: 'Files' }).getByRole('option', { name: /hello\.pdf/ }).dblclick();
  const viewer = page.getByRole('dialog', { name: 'hello.pdf' });
  const frame = viewer.locator('iframe[title="hello.pdf"]');
  await expect(frame).toBeVisible();
  const src = new URL((await frame.getAttribute('src'))!, server.url);
  expect(src.pathname).toBe('/api/raw/papers/hello.pdf');
  expect(src.searchParams.get('inline')).toBe('true');
  const res = await served;
  expect(res.status()).toBe(200);
  expect(res.headers()['content-type']).toBe('application/pdf');
  expect(res.headers()['content-disposition']).toMatch(/^inline/);
  expect(res.headers()['accept-ranges']).toBe('bytes');
  // The same address answers a range, which the viewer asks for on big documents.
  const part = await page.request.get(src.toString(), { headers: { Range: 'bytes=0-7' } });
  expect(part.status()).toBe(206);
  expect(await part.text()).toBe('%PDF-1.4');
  // Chromium's own viewer took the document: the viewer's page is loaded in a frame below ours.
  const ours = await (await frame.elementHandle())!.contentFrame();
  const below = (f: Frame | null): Frame[] => (f ? f.childFrames().flatMap((c) => [c, ...below(c)]) : []);
  const viewerLoaded = (f: Frame | null) => () => below(f).some((c) => /^chrome-extension:\/\/[a-z]+\/index\.html$/.test(c.url()));
  await expect.poll(viewerLoaded(ours)).toBe(true);
  await expectAccessible(page, '[role=dialog]');

  // A visitor of a link to it sees it the same way, from the link's inline download.
  const shared = await fetch(server.url + '/api/share/papers/hello.pdf', {
    method: 'POST',
    headers: { 'X-Auth': server.adminToken },
    body: JSON.stringify({ password: '', expires: '', unit: '' }),
  });
  const { hash } = await shared.json();
  const visitor = await browser.newPage();
  await visitor.goto(server.url + '/share/' + hash);
  const visitorFrame = visitor.locator('iframe[title="hello.pdf"]');
  await expect(visitorFrame).toBeVisible();
  const visitorSrc = new URL((await visitorFrame.getAttribute('src'))!, server.url);
  expect(visitorSrc.pathname).toBe('/api/public/dl/' + hash + '/');
  expect(visitorSrc.searchParams.get('inline')).toBe('true');
  await expect.poll(viewerLoaded(await (await visitorFrame.elementHandle())!.contentFrame())).toBe(true);
  await visitor.close();
});
