// The upload queue: small files in one request, big ones resumable (tus) in chunks; progress
// per file and overall, speed, time left, cancel.
import { apiBase, ApiError, createFolder } from './api';
import { errorMessage, statusMessage } from './messages';
import { encodePath } from './paths';
import { session } from './session.svelte';

export const resumableFrom = 8 * 1024 * 1024;
const chunkSize = 8 * 1024 * 1024;
const parallel = 3;

export type UploadStatus = 'queued' | 'uploading' | 'done' | 'failed' | 'cancelled';

export interface UploadItem {
  id: number;
  label: string;
  dest: string;
  size: number;
  sent: number;
  status: UploadStatus;
  error: string;
  startedAt: number;
  override: boolean;
  file: File;
  cancel?: () => void;
}

export const uploads = $state<{ items: UploadItem[] }>({ items: [] });

let nextId = 1;
let running = 0;
let onChange: (dest: string) => void = () => {};

export function whenUploaded(fn: (dest: string) => void) {
  onChange = fn;
}

export function totals() {
  let size = 0,
    sent = 0,
    active = 0,
    startedAt = Infinity;
  for (const u of uploads.items) {
    if (u.status === 'cancelled') continue;
    size += u.size;
    sent += u.status === 'done' ? u.size : u.sent;
    if (u.status === 'uploading' || u.status === 'queued') active++;
    if (u.startedAt) startedAt = Math.min(startedAt, u.startedAt);
  }
  const elapsed = (Date.now() - startedAt) / 1000;
  const speed = elapsed > 0.5 && Number.isFinite(startedAt) ? sent / elapsed : 0;
  const left = speed > 0 ? (size - sent) / speed : NaN;
  return { size, sent, active, speed, left };
}

export function speedOf(u: UploadItem): number {
  const elapsed = (Date.now() - u.startedAt) / 1000;
  return u.startedAt && elapsed > 0.5 ? u.sent / elapsed : 0;
}

export function clearFinished() {
  uploads.items = uploads.items.filter((u) => u.status === 'queued' || u.status === 'uploading');
}

export async function makeFolders(base: string, dirs: string[]): Promise<void> {
  for (const d of dirs) {
    try {
      await createFolder(base + '/' + d);
    } catch (e) {
      // A folder that is already there is what we want.
      if (!(e instanceof ApiError && e.status === 409)) throw e;
    }
  }
}

export function enqueue(files: { file: File; dest: string; label: string; override: boolean }[]) {
  for (const f of files) {
    uploads.items.push({
      id: nextId++,
      label: f.label,
      dest: f.dest,
      size: f.file.size,
      sent: 0,
      status: 'queued',
      error: '',
      startedAt: 0,
      override: f.override,
      file: f.file,
    });
  }
  pump();
}

export function cancel(id: number) {
  const u = uploads.items.find((x) => x.id === id);
  if (!u || (u.status !== 'queued' && u.status !== 'uploading')) return;
  u.cancel?.();
  u.status = 'cancelled';
  pump();
}

export function cancelAll() {
  for (const u of uploads.items) cancel(u.id);
}

export function retry(id: number) {
  const u = uploads.items.find((x) => x.id === id);
  if (!u || (u.status !== 'failed' && u.status !== 'cancelled')) return;
  u.status = 'queued';
  u.error = '';
  pump();
}

function pump() {
  while (running < parallel) {
    const u = uploads.items.find((x) => x.status === 'queued');
    if (!u) return;
    running++;
    u.status = 'uploading';
    u.startedAt = Date.now();
    u.sent = 0;
    const work = u.size >= resumableFrom ? resumable(u) : whole(u);
    work
      .then(() => {
        if (u.status === 'uploading') {
          u.status = 'done';
          u.sent = u.size;
          onChange(u.dest);
        }
      })
      .catch((e: Error) => {
        if (u.status === 'uploading') {
          u.status = 'failed';
          u.error = errorMessage(e);
        }
      })
      .finally(() => {
        running--;
        pump();
      });
  }
}

function whole(u: UploadItem): Promise<void> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    const q = u.override ? '?override=true' : '';
    xhr.open('POST', apiBase() + '/resources' + encodePath(u.dest) + q);
    xhr.setRequestHeader('X-Auth', session.token);
    xhr.upload.onprogress = (e) => (u.sent = e.loaded);
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) resolve();
      else reject(new ApiError(xhr.status, statusMessage(xhr.status, 'upload this file')));
    };
    xhr.onerror = () => reject(new ApiError(0, statusMessage(0)));
    xhr.onabort = () => reject(new Error('cancelled'));
    u.cancel = () => xhr.abort();
    xhr.send(u.file);
  });
}

async function resumable(u: UploadItem): Promise<void> {
  const tus = await import('tus-js-client');
  const q = u.override ? '?override=true' : '';
  return new Promise((resolve, reject) => {
    const upload = new tus.Upload(u.file, {
      endpoint: apiBase() + '/tus' + encodePath(u.dest) + q,
      chunkSize,
      retryDelays: [0, 1000, 3000, 6000],
      metadata: { filename: u.file.name, filetype: u.file.type },
      storeFingerprintForResuming: true,
      removeFingerprintOnSuccess: true,
      onBeforeRequest: (req) => {
        req.setHeader('X-Auth', session.token);
      },
      onProgress: (sent) => (u.sent = sent),
      onSuccess: () => resolve(),
      onError: (err) => {
        const status = (err as { originalResponse?: { getStatus(): number } }).originalResponse?.getStatus() ?? 0;
        reject(new ApiError(status, statusMessage(status, 'upload this file')));
      },
    });
    u.cancel = () => {
      void upload.abort(true);
      reject(new Error('cancelled'));
    };
    // A transfer of the same file to the same place that broke off goes on where it stopped.
    upload
      .findPreviousUploads()
      .then((previous) => {
        if (previous.length > 0) upload.resumeFromPreviousUpload(previous[0]);
        upload.start();
      })
      .catch(() => upload.start());
  });
}
