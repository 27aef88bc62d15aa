// Measures the browser application against a real server in headless Chromium:
//   - the gzip size of the JavaScript and CSS the first page loads,
//   - the time from navigation to a rendered listing of 1,000 entries,
//   - frame times while a 100,000-entry folder scrolls.
//
//   node bench/web/measure.mjs build/release/server/quenlow
//
// Playwright comes from the build folder's web/app/node_modules (the build installs it).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const bin = resolve(process.argv[2] ?? 'build/release/server/quenlow');
const app = join(dirname(bin), '..', 'web', 'app');
const require = createRequire(join(app, 'package.json'));
const { chromium } = require('playwright-core');

function gzipSize(file) {
  return gzipSync(readFileSync(file), { level: 9 }).length;
}

function initialBundle() {
  const html = readFileSync(join(app, 'dist', 'index.html'), 'utf8');
  const files = [...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  let total = 0;
  for (const f of files) total += gzipSize(join(app, 'dist', f));
  return { files, total };
}

async function startServer(root, db) {
  const proc = spawn(bin, ['serve', '--port', '0', '--root', root, '--database', db, '--admin-password', 'measure-password-1'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const url = await new Promise((ok, fail) => {
    let text = '';
    proc.stderr.on('data', (c) => {
      text += c;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)\//.exec(text);
      if (m) ok(m[1]);
    });
    proc.on('exit', () => fail(new Error(text)));
  });
  proc.stderr.resume();
  return { url, proc };
}

const tmp = mkdtempSync(join(tmpdir(), 'quenlow-measure-'));
const root = join(tmp, 'root');
for (const [dir, n] of [['k1', 1000], ['k100', 100000]]) {
  mkdirSync(join(root, dir), { recursive: true });
  for (let i = 0; i < n; i++) writeFileSync(join(root, dir, `file-${String(i).padStart(6, '0')}.txt`), '');
}
const { url, proc } = await startServer(root, join(tmp, 'q.db'));
const token = await (await fetch(url + '/api/login', { method: 'POST', body: JSON.stringify({ username: 'admin', password: 'measure-password-1' }) })).text();

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.goto(url + '/login');
await page.evaluate((t) => localStorage.setItem('quenlow.token', t), token);

async function listingTime(path, count) {
  // One warm visit first: the server describes the folder once, as it would for a returning user.
  await page.goto(url + path);
  await page.waitForFunction((c) => document.querySelector('footer.status')?.textContent?.replace(/\s+/g, ' ').includes(`${c} files`), count);
  const runs = [];
  for (let i = 0; i < 5; i++) {
    await page.goto(url + path);
    await page.waitForFunction((c) => document.querySelector('footer.status')?.textContent?.replace(/\s+/g, ' ').includes(`${c} files`) && document.querySelector('[role=option]'), count, { polling: 'raf' });
    runs.push(await page.evaluate(() => performance.now()));
  }
  runs.sort((a, b) => a - b);
  return runs[Math.floor(runs.length / 2)];
}

const bundle = initialBundle();
const t1k = await listingTime('/files/k1/', 1000);
const t100k = await listingTime('/files/k100/', 100000);

// Scroll the big folder 300 frames at 1,200 pixels a frame and record every frame's length, with
// the browser's own trace of the frames it drew and dropped beside it.
await browser.startTracing(page, {
  categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.frame'],
});
const frames = await page.evaluate(
  () =>
    new Promise((done) => {
      const el = document.querySelector('[role=listbox]');
      const times = [];
      let last = performance.now();
      let n = 0;
      const step = (now) => {
        times.push(now - last);
        last = now;
        el.scrollTop += 1200;
        if (++n < 300) requestAnimationFrame(step);
        else done(times.slice(2));
      };
      requestAnimationFrame(step);
    }),
);
const trace = JSON.parse((await browser.stopTracing()).toString());
const events = trace.traceEvents ?? trace;
// Each frame the compositor produced is one PipelineReporter span whose state says whether it
// was presented or dropped.
const states = new Map();
for (const e of events) {
  if (e.name !== 'PipelineReporter' || e.ph !== 'b') continue;
  const state = (e.args?.frame_reporter ?? e.args?.chrome_frame_reporter)?.state ?? 'unknown';
  states.set(state, (states.get(state) ?? 0) + 1);
}
const sorted = [...frames].sort((a, b) => a - b);
const over = frames.filter((f) => f > 1000 / 60 * 1.5).length;

console.log(`initial JS+CSS, gzip: ${(bundle.total / 1024).toFixed(1)} KiB (${bundle.files.join(', ')})`);
console.log(`navigation to a rendered 1,000-entry listing: ${t1k.toFixed(0)} ms (median of 5)`);
console.log(`navigation to a rendered 100,000-entry listing: ${t100k.toFixed(0)} ms (median of 5)`);
console.log(
  `scrolling 100,000 entries: ${frames.length} frames, median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, ` +
    `p99 ${sorted[Math.floor(sorted.length * 0.99)].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms, ${over} over 25 ms`,
);
console.log(`browser trace of the scroll, frames by state: ${[...states].map(([k, v]) => `${k} ${v}`).join(', ')}`);
await browser.close();
proc.kill('SIGTERM');
rmSync(tmp, { recursive: true, force: true });
