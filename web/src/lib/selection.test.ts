import { describe, expect, it } from 'vitest';
import { click, emptySelection, move, selectAll } from './selection';

const sel = (s: { selected: Set<number> }) => [...s.selected].sort((a, b) => a - b);

describe('selection', () => {
  it('a click picks one, ctrl toggles, shift takes the range from the anchor', () => {
    let s = click(emptySelection(), 2);
    expect(sel(s)).toEqual([2]);
    s = click(s, 5, { shift: true });
    expect(sel(s)).toEqual([2, 3, 4, 5]);
    s = click(s, 0, { shift: true });
    expect(sel(s)).toEqual([0, 1, 2]);
    s = click(s, 1, { ctrl: true });
    expect(sel(s)).toEqual([0, 2]);
    s = click(s, 7, { ctrl: true });
    expect(sel(s)).toEqual([0, 2, 7]);
    s = click(s, 9, { shift: true, ctrl: true });
    expect(sel(s)).toEqual([0, 2, 7, 8, 9]);
  });
  it('the keyboard moves within the list and extends with shift', () => {
    let s = move(emptySelection(), 1, 5);
    expect(s.focus).toBe(0);
    s = move(s, 1, 5);
    s = move(s, 1, 5, true);
    expect(sel(s)).toEqual([1, 2]);
    s = move(s, 100, 5);
    expect(sel(s)).toEqual([4]);
    s = move(s, -100, 5);
    expect(s.focus).toBe(0);
    expect(move(emptySelection(), -1, 5).focus).toBe(4);
    expect(sel(move(s, 1, 0))).toEqual([]);
  });
  it('selects all', () => expect(sel(selectAll(3, emptySelection()))).toEqual([0, 1, 2]));
});
