import { existsSync } from 'node:fs';

export default function globalSetup() {
  const bin = process.env.QUENLOW_BIN;
  if (!bin || !existsSync(bin)) {
    throw new Error('QUENLOW_BIN must name the built quenlow program (the ctest test sets it)');
  }
  const chromium = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
  if (!existsSync(chromium)) {
    throw new Error(`${chromium} is missing: install Debian's chromium package (scripts/setup does)`);
  }
}
