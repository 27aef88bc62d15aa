// The server's JSON forms that the application reads.

export interface Permissions {
  admin: boolean;
  execute: boolean;
  create: boolean;
  rename: boolean;
  modify: boolean;
  delete: boolean;
  share: boolean;
  download: boolean;
}

export interface Sorting {
  by: string;
  asc: boolean;
}

export interface User {
  id: number;
  username: string;
  locale: string;
  viewMode: string;
  singleClick: boolean;
  perm: Permissions;
  sorting: Sorting;
  hideDotfiles: boolean;
  dateFormat: boolean;
  darkMode: boolean;
  lockPassword: boolean;
}

export interface FileItem {
  name: string;
  size: number;
  modified: string;
  isDir?: boolean;
  isSymlink?: boolean;
  type: string;
}

export interface FileInfo extends FileItem {
  path?: string;
  items?: FileItem[];
  numDirs?: number;
  numFiles?: number;
  sorting?: Sorting;
  token?: string;
  content?: string;
}

export interface ShareLink {
  hash: string;
  path: string;
  userID: number;
  expire: number;
  password_hash?: string;
  token?: string;
}

export interface DiskUsage {
  total: number;
  used: number;
}

// What to do when an upload's name is taken.
export type Choice = 'replace' | 'skip' | 'keep';

export interface MenuEntry {
  label: string;
  icon: string;
  run: () => void;
  danger?: boolean;
}
