import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect, openAs } from './fixtures';

// Drops files and folders on the page as a person dragging them from the desktop would: the
// page reads them through the same entry interface a real drop gives.
async function drop(page: Page, tree: Record<string, string>) {
  await page.evaluate((tree) => {
    type Node = { name: string; isFile: boolean; isDirectory: boolean; [k: string]: unknown };
    const root: Record<string, unknown> = {};
    for (const [path, content] of Object.entries(tree)) {
      const parts = path.split('/');
      let at = root;
      for (const p of parts.slice(0, -1)) at = (at[p] ??= {}) as Record<string, unknown>;
      at[parts.at(-1)!] = new File([content], parts.at(-1)!, { type: 'application/octet-stream' });
    }
    const entry = (name: string, value: unknown): Node => {
      if (value instanceof File) {
        return { name, isFile: true, isDirectory: false, file: (ok: (f: File) => void) => ok(value) };
      }
      const children = Object.entries(value as Record<string, unknown>).map(([n, v]) => entry(n, v));
      return {
        name,
        isFile: false,
        isDirectory: true,
        createReader: () => {
          let done = false;
          return {
            readEntries: (ok: (e: Node[]) => void) => {
              const batch = done ? [] : children;
              done = true;
              ok(batch);
            },
          };
        },
      };
    };
    const items = Object.entries(root).map(([n, v]) => ({ kind: 'file', webkitGetAsEntry: () => entry(n, v), getAsFile: () => null }));
    const dataTransfer = { types: ['Files'], items, files: [] };
    const over = new Event('dragover', { bubbles: true, cancelable: true });
    Object.defineProperty(over, 'dataTransfer', { value: dataTransfer });
    window.dispatchEvent(over);
    const ev = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(ev, 'dataTransfer', { value: dataTransfer });
    window.dispatchEvent(ev);
  }, tree);
}

test('upload a file and a folder by drag and drop, with a choice on conflicts', async ({ page, server }) => {
  test.skip(!server.fileOps, 'the server has no upload route yet');
  server.dir('up');
  await openAs(page, server, '/files/up/');
  await drop(page, { 'hello.txt': 'hello world', 'album/one.txt': '1', 'album/deep/two.txt': '22' });
  const panel = page.getByRole('region', { name: 'Uploads' });
  await expect(panel).toContainText('Uploads finished');
  await expect(panel.getByRole('listitem')).toHaveCount(3);
  const list = page.getByRole('listbox', { name: 'Files' });
  await expect(list.getByRole('option')).toHaveText([/album/, /hello\.txt/]);
  expect(readFileSync(join(server.root, 'up/hello.txt'), 'utf8')).toBe('hello world');
  expect(readFileSync(join(server.root, 'up/album/deep/two.txt'), 'utf8')).toBe('22');

  // The same name again: keep both, then replace.
  await drop(page, { 'hello.txt': 'second' });
  const dialog = page.getByRole('dialog', { name: '“hello.txt” already exists' });
  await dialog.getByRole('button', { name: 'Keep both' }).click();
  await expect(list.getByRole('option', { name: /hello \(1\)\.txt/ })).toBeVisible();
  expect(readFileSync(join(server.root, 'up/hello (1).txt'), 'utf8')).toBe('second');
  await drop(page, { 'hello.txt': 'third' });
  await page.getByRole('dialog').getByRole('button', { name: 'Replace' }).click();
  await expect.poll(() => readFileSync(join(server.root, 'up/hello.txt'), 'utf8')).toBe('third');
  await drop(page, { 'hello.txt': 'fourth' });
  await page.getByRole('dialog').getByRole('button', { name: 'Skip' }).click();
  await expect(page.getByRole('dialog')).toBeHidden();
  expect(readFileSync(join(server.root, 'up/hello.txt'), 'utf8')).toBe('third');
});

test('an interrupted big upload resumes where it stopped', async ({ page, server }) => {
  test.skip(!server.tus, 'the server has no resumable upload route yet');
  server.dir('resume');
  await openAs(page, server, '/files/resume/');
  // The connection breaks on the second chunk; the client asks where the upload stands and goes on.
  let patches = 0;
  const offsets: string[] = [];
  await page.route('**/api/tus/**', async (route) => {
    const req = route.request();
    if (req.method() === 'PATCH') {
      patches++;
      offsets.push(req.headers()['upload-offset'] ?? '');
      if (patches === 2) return route.abort('connectionreset');
    }
    return route.continue();
  });
  const size = 20 * 1024 * 1024;
  await page.evaluate((size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) % 251;
    (window as unknown as { bigFile: File }).bigFile = new File([bytes], 'big.bin');
  }, size);
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add((window as unknown as { bigFile: File }).bigFile);
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await expect(page.getByRole('region', { name: 'Uploads' })).toContainText('Uploads finished', { timeout: 20_000 });
  const onDisk = readFileSync(join(server.root, 'resume/big.bin'));
  expect(onDisk.length).toBe(size);
  expect(onDisk[4096 * 7]).toBe(7);
  // The retry after the break started from the bytes already stored, not from zero.
  expect(offsets.length).toBeGreaterThanOrEqual(3);
  expect(Number(offsets[2])).toBeGreaterThan(0);
});

test('download a file, a folder and a selection as archives', async ({ page, server }) => {
  server.put('dl/report.txt', 'the report');
  server.put('dl/pack/a.txt', 'a');
  server.put('dl/pack/sub/b.txt', 'b');
  server.put('dl/other.txt', 'other');
  await openAs(page, server, '/files/dl/');
  const list = page.getByRole('listbox', { name: 'Files' });

  await list.getByRole('option', { name: /report\.txt/ }).click();
  let wait = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  let download = await wait;
  expect(download.suggestedFilename()).toBe('report.txt');
  expect(readFileSync(await download.path()!, 'utf8')).toBe('the report');

  await list.getByRole('option', { name: /pack/ }).click();
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  wait = page.waitForEvent('download');
  await page.getByRole('dialog').getByRole('button', { name: 'zip', exact: true }).click();
  download = await wait;
  expect(download.suggestedFilename()).toBe('pack.zip');
  const zipPath = await download.path();
  const members = execFileSync('unzip', ['-Z1', zipPath!], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
  expect(members).toEqual(['a.txt', 'sub/', 'sub/b.txt']);

  await list.getByRole('option', { name: /other\.txt/ }).click({ modifiers: ['Control'] });
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  wait = page.waitForEvent('download');
  await page.getByRole('dialog').getByRole('button', { name: 'tar.gz' }).click();
  download = await wait;
  expect(download.suggestedFilename()).toMatch(/\.tar\.gz$/);
  const tarPath = await download.path();
  expect(existsSync(tarPath!)).toBe(true);
  const entries = execFileSync('tar', ['-tzf', tarPath!], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
  expect(entries).toEqual(expect.arrayContaining(['other.txt', 'pack/a.txt', 'pack/sub/b.txt']));
});

test('upload by the button, with progress, and cancel one', async ({ page, server }) => {
  test.skip(!server.fileOps, 'the server has no upload route yet');
  server.dir('button');
  await openAs(page, server, '/files/button/');
  await expect(page.getByRole('progressbar', { name: 'Disk usage' })).toBeVisible();
  // The second file's request waits until the test has cancelled it.
  await page.route('**/api/resources/button/slow.bin*', () => {});
  await page.getByRole('button', { name: 'Upload', exact: true }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('menuitem', { name: 'Upload files' }).click();
  await (await chooser).setFiles([
    { name: 'quick.txt', mimeType: 'text/plain', buffer: Buffer.from('quick') },
    { name: 'slow.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(100_000) },
  ]);
  const panel = page.getByRole('region', { name: 'Uploads' });
  const slow = panel.getByRole('listitem').filter({ hasText: 'slow.bin' });
  await expect(panel.getByRole('listitem').filter({ hasText: 'quick.txt' })).toContainText('Done');
  await expect(panel).toContainText('Uploading 1 file');
  await expect(panel.getByRole('progressbar', { name: 'Overall progress' })).toBeVisible();
  await slow.getByRole('button', { name: 'Cancel slow.bin' }).click();
  await expect(slow).toContainText('Cancelled');
  await expect(panel).toContainText('Uploads finished');
  expect(readFileSync(join(server.root, 'button/quick.txt'), 'utf8')).toBe('quick');
  expect(existsSync(join(server.root, 'button/slow.bin'))).toBe(false);
});
