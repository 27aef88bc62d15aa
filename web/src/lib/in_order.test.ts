import { describe, expect, it } from 'vitest';
import { inOrder } from './in_order';

describe('inOrder', () => {
  it('starts each task after the one before has settled, failed ones included', async () => {
    const run = inOrder();
    const events: string[] = [];
    let finishFirst: () => void = () => {};
    const first = run(
      () =>
        new Promise<string>((resolve) => {
          events.push('first started');
          finishFirst = () => {
            events.push('first done');
            resolve('a');
          };
        }),
    );
    const failing = run(async () => {
      events.push('second started');
      throw new Error('refused');
    });
    const third = run(async () => {
      events.push('third started');
      return 'c';
    });
    await Promise.resolve();
    expect(events).toEqual(['first started']);
    finishFirst();
    await expect(first).resolves.toBe('a');
    await expect(failing).rejects.toThrow('refused');
    await expect(third).resolves.toBe('c');
    expect(events).toEqual(['first started', 'first done', 'second started', 'third started']);
  });
});
