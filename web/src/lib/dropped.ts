// Files and folders a person drops on the page or picks with a folder input, as paths relative
// to the folder they go into.

export interface Picked {
  file: File;
  relPath: string; // "photos/2024/a.jpg"
}

export interface PickedSet {
  files: Picked[];
  dirs: string[]; // every folder, parents first, empty ones included
}

function readAll(reader: FileSystemDirectoryReader): Promise<FileSystemEntry[]> {
  return new Promise((resolve, reject) => {
    const out: FileSystemEntry[] = [];
    const next = () =>
      reader.readEntries((batch) => {
        if (batch.length === 0) resolve(out);
        else {
          out.push(...batch);
          next();
        }
      }, reject);
    next();
  });
}

function fileOf(entry: FileSystemFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

async function walk(entry: FileSystemEntry, prefix: string, out: PickedSet) {
  const rel = prefix + entry.name;
  if (entry.isFile) {
    out.files.push({ file: await fileOf(entry as FileSystemFileEntry), relPath: rel });
  } else if (entry.isDirectory) {
    out.dirs.push(rel);
    const children = await readAll((entry as FileSystemDirectoryEntry).createReader());
    for (const c of children) await walk(c, rel + '/', out);
  }
}

export async function fromDataTransfer(dt: DataTransfer): Promise<PickedSet> {
  const out: PickedSet = { files: [], dirs: [] };
  const entries: FileSystemEntry[] = [];
  const plain: File[] = [];
  for (const item of Array.from(dt.items)) {
    if (item.kind !== 'file') continue;
    const entry = item.webkitGetAsEntry?.();
    if (entry) entries.push(entry);
    else {
      const f = item.getAsFile();
      if (f) plain.push(f);
    }
  }
  for (const e of entries) await walk(e, '', out);
  for (const f of plain) out.files.push({ file: f, relPath: f.name });
  return out;
}

export function fromFileList(list: FileList): PickedSet {
  const out: PickedSet = { files: [], dirs: [] };
  const dirs = new Set<string>();
  for (const f of Array.from(list)) {
    const rel = f.webkitRelativePath || f.name;
    out.files.push({ file: f, relPath: rel });
    const parts = rel.split('/');
    for (let i = 1; i < parts.length; i++) dirs.add(parts.slice(0, i).join('/'));
  }
  out.dirs = [...dirs].sort((a, b) => a.split('/').length - b.split('/').length);
  return out;
}

// The names at the top of a set: what lands directly in the target folder.
export function topNames(set: PickedSet): string[] {
  const names = new Set<string>();
  for (const d of set.dirs) names.add(d.split('/')[0]);
  for (const f of set.files) names.add(f.relPath.split('/')[0]);
  return [...names];
}

// The set with the top-level name from renamed to "to" (for "keep both"), or left out.
export function renameTop(set: PickedSet, from: string, to: string | null): PickedSet {
  const move = (p: string): string | null => {
    const [top, ...rest] = p.split('/');
    if (top !== from) return p;
    if (to === null) return null;
    return [to, ...rest].join('/');
  };
  return {
    files: set.files
      .map((f) => ({ file: f.file, relPath: move(f.relPath) }))
      .filter((f): f is Picked => f.relPath !== null),
    dirs: set.dirs.map(move).filter((d): d is string => d !== null),
  };
}
