// The application's place is its URL: /login, /files/PATH (folders end with "/"), /share/HASH.
// Back, forward and reload keep it.
import { config } from './config';
import { decodePath, encodePath } from './paths';

export type Route =
  | { name: 'login'; redirect: string }
  | { name: 'files'; path: string }
  | { name: 'share'; hash: string; path: string }
  | { name: 'settings'; page: SettingsPage; id: string };

export type SettingsPage = 'profile' | 'shares' | 'users' | 'user' | 'global';

export function parseRoute(pathname: string, search = ''): Route {
  let p = pathname;
  if (config.baseURL && p.startsWith(config.baseURL)) p = p.slice(config.baseURL.length);
  if (p === '/login') {
    const redirect = new URLSearchParams(search).get('redirect') ?? '';
    return { name: 'login', redirect: redirect.startsWith('/files') ? redirect : '' };
  }
  const share = /^\/share\/([^/]+)(\/.*)?$/.exec(p);
  if (share) {
    return { name: 'share', hash: decodePath(share[1]), path: decodePath(share[2] ?? '/') };
  }
  const settings = /^\/settings(?:\/(profile|shares|users|global))?(?:\/([^/]+))?\/?$/.exec(p);
  if (settings) {
    const page = (settings[1] ?? 'profile') as SettingsPage;
    if (page === 'users' && settings[2]) return { name: 'settings', page: 'user', id: settings[2] };
    return { name: 'settings', page, id: '' };
  }
  if (p === '/files' || p.startsWith('/files/')) {
    return { name: 'files', path: decodePath(p.slice('/files'.length)) || '/' };
  }
  return { name: 'files', path: '/' };
}

export function filesURL(path: string): string {
  const withSlash = path.endsWith('/') ? path : path + '/';
  return config.baseURL + '/files' + encodePath(withSlash);
}

export function settingsURL(page: SettingsPage = 'profile', id = ''): string {
  if (page === 'user') return config.baseURL + '/settings/users/' + encodeURIComponent(id);
  return config.baseURL + '/settings/' + page;
}

export function shareRouteURL(hash: string, path = '/'): string {
  return config.baseURL + '/share/' + encodeURIComponent(hash) + (path === '/' ? '' : encodePath(path));
}

export const router = $state<{ route: Route }>({
  route: parseRoute(location.pathname, location.search),
});

export function navigate(url: string, replace = false) {
  if (replace) history.replaceState(null, '', url);
  else history.pushState(null, '', url);
  router.route = parseRoute(location.pathname, location.search);
}

export function startRouter() {
  addEventListener('popstate', () => {
    router.route = parseRoute(location.pathname, location.search);
  });
}
