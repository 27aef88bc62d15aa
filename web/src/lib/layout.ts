// How a listing is laid out, and the user's stored view mode it comes from.
import type { MessageKey } from './locales/en';

// The interface has two layouts. Every stored view mode other than the grid ones ("normal", the
// server's default, among them) shows as the list.
export type Layout = 'list' | 'mosaic';
export const layouts: { value: Layout; label: MessageKey }[] = [
  { value: 'list', label: 'List' },
  { value: 'mosaic', label: 'Grid' },
];

export function layoutOf(viewMode: string | undefined): Layout {
  return /mosaic|grid/.test(viewMode ?? '') ? 'mosaic' : 'list';
}

// The view mode to store for the chosen layout: the stored one as long as it shows that layout.
export function viewModeFor(stored: string, chosen: Layout): string {
  return layoutOf(stored) === chosen ? stored : chosen;
}
