// What a person reads when the server refuses something.
import { t, type MessageKey } from './i18n.svelte';

// The action is a catalogue phrase the caller picks ("delete this"), translated as a whole.
export function statusMessage(status: number, action: MessageKey = 'do this'): string {
  const act = t(action);
  switch (status) {
    case 0:
      return t('The server cannot be reached. Check your connection and try again.');
    case 400:
      return t('The server could not {action}: the request was not valid.', { action: act });
    case 401:
      return t('Your session has ended. Log in again.');
    case 403:
      return t('You are not allowed to {action}.', { action: act });
    case 404:
      return t('It does not exist any more. It may have been moved or deleted.');
    case 405:
      return t('This server does not support that: it cannot {action}.', { action: act });
    case 409:
      return t('Something with that name is already there.');
    case 413:
      return t('That is too large for the server.');
    case 415:
      return t('The server does not accept that kind of content.');
    case 429:
      return t('Too many attempts. Wait a moment and try again.');
    case 507:
      return t('There is not enough space left on the server.');
    default:
      if (status >= 500) return t('The server failed to {action} (error {status}).', { action: act, status });
      return t('The server could not {action} (error {status}).', { action: act, status });
  }
}

export function loginMessage(status: number, retryAfter: string | null): string {
  if (status === 403 || status === 401) return t('Wrong username or password.');
  if (status === 429) {
    const seconds = Number(retryAfter);
    if (Number.isFinite(seconds) && seconds > 0) {
      const wait =
        seconds >= 120 ? t('{n} minutes', { n: Math.ceil(seconds / 60) }) : t('{n} seconds', { n: seconds });
      return t('Too many failed attempts. Try again in {wait}.', { wait });
    }
    return t('Too many failed attempts. Try again later.');
  }
  return statusMessage(status, 'log you in');
}

// What a person reads for a failure: the sentence an API error already carries (ApiError, with
// its status), anything else (a broken reply, a failure of the browser) as it is, said to be one.
export function errorMessage(e: unknown): string {
  if (e instanceof Error && typeof (e as { status?: unknown }).status === 'number') return e.message;
  const problem = e instanceof Error ? e.message : String(e);
  return t('Something went wrong: {problem}', { problem });
}
