// Every text a person reads comes from the message catalogues: this reads the sources and lists
// any text in the markup, any literal in an attribute people read and any sentence-like string
// in the code that is not a catalogue key.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse } from 'svelte/compiler';
import { describe, expect, it } from 'vitest';
import { en } from './locales/en';

const srcDir = join(dirname(fileURLToPath(import.meta.url)), '..');

// Attributes that are read out or shown.
const readAttributes = new Set(['aria-label', 'aria-description', 'aria-roledescription', 'aria-valuetext', 'title', 'placeholder', 'alt', 'label']);
// Attributes and directives that hold code words, never text.
const codeAttributes = new Set(['class', 'id', 'for', 'href', 'src', 'type', 'name', 'autocomplete', 'role', 'style', 'lang', 'dir', 'rel', 'accept', 'inputmode', 'kind', 'srclang', 'icon', 'data-status', 'data-hash']);
// Shown as they are in every language: language names in their own language, key names, units
// of the examples in placeholders.
const allowed = new Set(['English', 'Deutsch', 'Français', 'العربية', 'Quenlow']);

const catalogue = new Set(Object.keys(en));

// A string that reads as English words: words with a capital first, quotation marks, sentence
// punctuation, a lowercase phrase of three words or more ("delete this file"), a capitalised word.
function looksLikeText(s: string): boolean {
  const text = s.trim();
  if (!/[A-Za-z]{2,}/.test(text)) return false;
  return (
    (/^[A-Z]([a-z]|\s)/.test(text) && /\s/.test(text)) ||
    /[“”]/.test(text) ||
    /[a-z][.?!…:]$/.test(text) ||
    /^[a-z]+( [a-z]+){2,}$/.test(text) ||
    /^[A-Z][a-z]+$/.test(text)
  );
}

interface Finding {
  file: string;
  line: number;
  text: string;
}

type Node = { type?: string; start?: number; [k: string]: unknown };

function lineOf(source: string, offset: number | undefined): number {
  return offset === undefined ? 0 : source.slice(0, offset).split('\n').length;
}

function scan(file: string, source: string, offsetShift: number): Finding[] {
  const found: Finding[] = [];
  const report = (node: Node, text: string) =>
    found.push({ file, line: lineOf(source, (node.start ?? 0) - offsetShift), text });

  const walk = (node: unknown, parent: Node | null, key: string) => {
    if (Array.isArray(node)) {
      for (const n of node) walk(n, parent, key);
      return;
    }
    if (!node || typeof node !== 'object') return;
    const n = node as Node;
    switch (n.type) {
      case 'ImportDeclaration':
      case 'ImportExpression':
      case 'ExportNamedDeclaration':
      case 'ExportAllDeclaration':
      case 'TSLiteralType':
      case 'TSTypeAnnotation':
      case 'TSTypeAliasDeclaration':
      case 'TSInterfaceDeclaration':
      case 'Comment':
      case 'StyleSheet':
        if (n.type !== 'ExportNamedDeclaration' || n.source) return;
        break;
      case 'Attribute': {
        const name = String(n.name);
        if (codeAttributes.has(name) || name.startsWith('data-') || name.startsWith('on')) return;
        if (readAttributes.has(name) && Array.isArray(n.value)) {
          for (const v of n.value as Node[]) {
            // Examples in placeholders ("/users", "#2563eb") are not words.
            if (v.type === 'Text' && /^\s*\p{L}/u.test(String(v.data)) && !allowed.has(String(v.data).trim()))
              report(v, String(v.data));
          }
        }
        break;
      }
      case 'ClassDirective':
        return;
      case 'Text':
        if (parent?.type !== 'Attribute' && key !== 'value' && /\p{L}{2,}/u.test(String(n.data))) report(n, String(n.data).trim());
        return;
      case 'Literal':
        if (typeof n.value === 'string' && !catalogue.has(n.value) && !allowed.has(n.value) && looksLikeText(n.value)) {
          // Key names are compared against and header names asked for (headers.get("Location")), not shown.
          const compared = parent?.type === 'BinaryExpression' || parent?.type === 'SwitchCase' || key === 'key';
          const asked = parent?.type === 'CallExpression' && (parent.callee as Node).type === 'MemberExpression' && !/\s/.test(n.value);
          if (!compared && !asked) report(n, n.value);
        }
        return;
      case 'TemplateLiteral': {
        const text = (n.quasis as { value: { cooked: string } }[]).map((q) => q.value.cooked).join('{}');
        if (!catalogue.has(text) && looksLikeText(text)) report(n, text);
        break;
      }
    }
    for (const [k, v] of Object.entries(n)) {
      if (k === 'parent' || k === 'loc' || k === 'metadata') continue;
      if (v && typeof v === 'object') walk(v, n, k);
    }
  };

  if (file.endsWith('.svelte')) {
    const ast = parse(source, { modern: true });
    walk(ast.instance, null, 'instance');
    walk(ast.module, null, 'module');
    walk(ast.fragment, null, 'fragment');
  } else {
    // Plain modules are read as the script of an empty component.
    const ast = parse('<script lang="ts">' + source + '</script>', { modern: true });
    walk(ast.instance, null, 'instance');
  }
  return found;
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return e.name === 'locales' ? [] : sources(p);
    if (/\.test\.ts$/.test(e.name)) return [];
    return /\.(svelte|ts)$/.test(e.name) ? [p] : [];
  });
}

describe('texts outside the catalogues', () => {
  it('finds a text planted in markup, in a read attribute and in code', () => {
    const planted = scan(
      'x.svelte',
      `<script lang="ts">const a = 'Deleted the file.'; const ok = t('Cancel'); if (e.key === 'Enter') {}</script>
<p aria-label="Show it" class="btn ghost">Loading… {t('Delete')}</p>`,
      0,
    );
    expect(planted.map((f) => f.text)).toEqual(['Deleted the file.', 'Show it', 'Loading…']);
  });

  it('are none', () => {
    const found = sources(srcDir).flatMap((f) => {
      const source = readFileSync(f, 'utf8');
      return scan(relative(srcDir, f), source, f.endsWith('.svelte') ? 0 : '<script lang="ts">'.length);
    });
    expect(found.map((f) => `${f.file}:${f.line}: ${JSON.stringify(f.text)}`)).toEqual([]);
  });
});
