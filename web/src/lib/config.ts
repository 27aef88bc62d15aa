// What the server tells the page about itself: base URL, branding and the login method. It
// arrives as a JSON data block in the page's head (never as script).

export interface AppConfig {
  baseURL: string;
  name: string;
  color: string;
  logo: string;
  disableExternal: boolean;
  disableUsedPercentage: boolean;
  authMethod: string;
  loginPage: boolean;
  signup: boolean;
  recaptcha: { host: string; key: string } | null;
}

export const defaultConfig: AppConfig = {
  baseURL: '',
  name: '',
  color: '',
  logo: '',
  disableExternal: false,
  disableUsedPercentage: false,
  authMethod: 'password',
  loginPage: true,
  signup: false,
  recaptcha: null,
};

export function parseConfig(text: string | null | undefined): AppConfig {
  if (!text) return { ...defaultConfig };
  try {
    const raw = JSON.parse(text);
    if (typeof raw !== 'object' || raw === null) return { ...defaultConfig };
    const out: AppConfig = { ...defaultConfig };
    for (const key of Object.keys(defaultConfig) as (keyof AppConfig)[]) {
      if (key in raw && (typeof raw[key] === typeof defaultConfig[key] || key === 'recaptcha')) {
        (out as unknown as Record<string, unknown>)[key] = raw[key];
      }
    }
    out.baseURL = out.baseURL.replace(/\/+$/, '');
    return out;
  } catch {
    return { ...defaultConfig };
  }
}

export const config: AppConfig =
  typeof document === 'undefined'
    ? { ...defaultConfig }
    : parseConfig(document.getElementById('app-config')?.textContent);

export const appName = (): string => config.name || 'Quenlow';
