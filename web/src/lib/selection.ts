// Selection in a listing by index: click, shift-click (a range from the anchor), ctrl-click
// (toggle), keyboard moves of the focus, select all.

export interface Selection {
  selected: Set<number>;
  anchor: number; // where a shift range starts; -1 when none
  focus: number; // the item the keyboard is on; -1 when none
}

export const emptySelection = (): Selection => ({ selected: new Set(), anchor: -1, focus: -1 });

export interface Modifiers {
  shift?: boolean;
  ctrl?: boolean;
}

function range(a: number, b: number): number[] {
  const out: number[] = [];
  for (let i = Math.min(a, b); i <= Math.max(a, b); i++) out.push(i);
  return out;
}

export function click(s: Selection, index: number, mods: Modifiers = {}): Selection {
  if (mods.shift && s.anchor >= 0) {
    const selected = mods.ctrl ? new Set(s.selected) : new Set<number>();
    for (const i of range(s.anchor, index)) selected.add(i);
    return { selected, anchor: s.anchor, focus: index };
  }
  if (mods.ctrl) {
    const selected = new Set(s.selected);
    if (selected.has(index)) selected.delete(index);
    else selected.add(index);
    return { selected, anchor: index, focus: index };
  }
  return { selected: new Set([index]), anchor: index, focus: index };
}

// Moves the focus by delta (clamped to the list); without shift the focused item alone is
// selected, with shift the range from the anchor.
export function move(s: Selection, delta: number, count: number, shift = false): Selection {
  if (count === 0) return emptySelection();
  const from = s.focus < 0 ? (delta > 0 ? -1 : count) : s.focus;
  const to = Math.max(0, Math.min(count - 1, from + delta));
  if (shift) {
    const anchor = s.anchor >= 0 ? s.anchor : to;
    return { selected: new Set(range(anchor, to)), anchor, focus: to };
  }
  return { selected: new Set([to]), anchor: to, focus: to };
}

export function selectAll(count: number, s: Selection): Selection {
  const selected = new Set<number>();
  for (let i = 0; i < count; i++) selected.add(i);
  return { selected, anchor: s.anchor, focus: s.focus };
}
