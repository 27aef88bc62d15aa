// Runs tasks one after the other in the order they were given: each starts once the one before
// it has settled, whether it succeeded or failed. Choices a person makes in quick succession
// (sorting twice, switching the layout) thus reach the server in that order, and the last one is
// what is kept.
export function inOrder(): <T>(task: () => Promise<T>) => Promise<T> {
  let last: Promise<unknown> = Promise.resolve();
  return <T>(task: () => Promise<T>): Promise<T> => {
    const next = last.then(task, task);
    last = next.catch(() => undefined);
    return next;
  };
}
