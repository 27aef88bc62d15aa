// Reading the claims of a session token (the server signs it; the page only reads it).
import type { User } from './types';

export interface Claims {
  user: User;
  exp?: number;
  iat?: number;
}

function base64UrlDecode(s: string): string {
  const b64 = s.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (s.length % 4)) % 4);
  const bin = atob(b64);
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

export function parseToken(token: string): Claims | null {
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    const claims = JSON.parse(base64UrlDecode(parts[1]));
    if (typeof claims !== 'object' || claims === null || typeof claims.user !== 'object') {
      return null;
    }
    return claims as Claims;
  } catch {
    return null;
  }
}

export function isExpired(claims: Claims, nowSeconds = Date.now() / 1000): boolean {
  return typeof claims.exp === 'number' && claims.exp <= nowSeconds;
}
