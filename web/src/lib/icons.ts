import type { FileItem } from './types';

export function iconFor(item: FileItem): string {
  if (item.isDir) return 'folder';
  switch (item.type) {
    case 'image':
      return 'image';
    case 'video':
      return 'video';
    case 'audio':
      return 'audio';
    case 'archive':
      return 'archive';
    case 'pdf':
      return 'pdf';
    case 'text':
    case 'textImmutable':
      return 'text';
    default:
      return 'file';
  }
}
