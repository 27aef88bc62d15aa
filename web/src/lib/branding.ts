// The settings' branding: the accent colour and dark mode on the document.

// Black or white, whichever reads better on the colour (WCAG relative luminance).
export function contrastColor(hex: string): string {
  const m = /^#?([0-9a-f]{6}|[0-9a-f]{3})$/i.exec(hex.trim());
  if (!m) return '#ffffff';
  let h = m[1];
  if (h.length === 3) h = [...h].map((c) => c + c).join('');
  const channel = (i: number) => {
    const v = parseInt(h.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const lum = 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
  return lum > 0.4 ? '#111111' : '#ffffff';
}

export function isColor(value: string): boolean {
  return /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(value.trim()) || /^[a-z]+$/i.test(value.trim());
}

export function applyAccent(color: string) {
  if (!color || !isColor(color)) return;
  const root = document.documentElement.style;
  root.setProperty('--accent', color.trim());
  root.setProperty('--accent-contrast', contrastColor(color));
}

export function applyDarkMode(dark: boolean | null) {
  const wanted = dark ?? matchMedia('(prefers-color-scheme: dark)').matches;
  document.documentElement.classList.toggle('dark', wanted);
}
