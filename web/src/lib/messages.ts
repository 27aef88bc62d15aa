// What a person reads when the server refuses something.

export function statusMessage(status: number, action = 'do this'): string {
  switch (status) {
    case 0:
      return 'The server cannot be reached. Check your connection and try again.';
    case 400:
      return `The server could not ${action}: the request was not valid.`;
    case 401:
      return 'Your session has ended. Log in again.';
    case 403:
      return `You are not allowed to ${action}.`;
    case 404:
      return 'It does not exist any more. It may have been moved or deleted.';
    case 405:
      return `This server does not support that: it cannot ${action}.`;
    case 409:
      return 'Something with that name is already there.';
    case 413:
      return 'That is too large for the server.';
    case 415:
      return 'The server does not accept that kind of content.';
    case 429:
      return 'Too many attempts. Wait a moment and try again.';
    case 507:
      return 'There is not enough space left on the server.';
    default:
      if (status >= 500) return `The server failed to ${action} (error ${status}).`;
      return `The server could not ${action} (error ${status}).`;
  }
}

export function loginMessage(status: number, retryAfter: string | null): string {
  if (status === 403 || status === 401) return 'Wrong username or password.';
  if (status === 429) {
    const seconds = Number(retryAfter);
    if (Number.isFinite(seconds) && seconds > 0) {
      const wait = seconds >= 120 ? `${Math.ceil(seconds / 60)} minutes` : `${seconds} seconds`;
      return `Too many failed attempts. Try again in ${wait}.`;
    }
    return 'Too many failed attempts. Try again later.';
  }
  return statusMessage(status, 'log you in');
}
