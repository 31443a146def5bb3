// Contrast of the page's palette (styles/app.css), light and dark, against the
// surfaces the colours are drawn on: WCAG 2.2 AA, 4.5:1 for text and 3:1 for
// the focus ring.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const css = readFileSync(new URL('../styles/app.css', import.meta.url), 'utf8');

// The custom properties declared in the first block that follows `marker`.
function properties(marker) {
  const start = css.indexOf(marker);
  assert.ok(start >= 0, `${marker} in app.css`);
  const open = css.indexOf('{', css.indexOf(':root', start));
  const body = css.slice(open + 1, css.indexOf('}', open));
  const props = {};
  for (const [, name, value] of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) props[name] = value.trim();
  return props;
}

const light = properties(':root');
const palettes = { light, dark: { ...light, ...properties('@media (prefers-color-scheme: dark)') } };

function parseColour(text) {
  const hex = text.match(/^#([0-9a-f]{6})$/i);
  if (hex) return [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16)).concat(1);
  const rgba = text.match(/^rgba?\(([^)]+)\)$/);
  assert.ok(rgba, `a colour: ${text}`);
  const parts = rgba[1].split(',').map(Number);
  return parts.length === 3 ? [...parts, 1] : parts;
}

// The colour as drawn over an opaque one.
function over([r, g, b, a], [br, bg, bb]) {
  return [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a), 1];
}

function luminance([r, g, b]) {
  const channel = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function ratio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const SURFACES = ['--panel', '--control', '--bg'];
// [foreground, least ratio, what it draws]
const TEXT = [
  ['--text-2', 4.5, 'secondary text and hints'],
  ['--text-3', 4.5, 'placeholders, the shortcut line, the version'],
  ['--danger-text', 4.5, 'error messages'],
  ['--ready', 4.5, 'success messages'],
  ['--accent-text', 4.5, 'notices'],
  ['--focus-ring', 3, 'the focus ring'],
];

for (const [scheme, palette] of Object.entries(palettes)) {
  test(`${scheme}: text and the focus ring stand out from every surface`, () => {
    const problems = [];
    for (const surfaceName of SURFACES) {
      const surface = parseColour(palette[surfaceName]);
      // A selected row is tinted with the accent: the ring must show there too.
      const selected = over(parseColour(palette['--accent-16']), surface);
      for (const [name, least, what] of TEXT) {
        if (!palette[name]) {
          problems.push(`${name} (${what}) is not declared`);
          continue;
        }
        const colour = over(parseColour(palette[name]), surface);
        const onSurface = ratio(colour, surface);
        if (onSurface < least) problems.push(`${name} (${what}) on ${surfaceName}: ${onSurface.toFixed(2)}:1`);
        if (name === '--focus-ring' && ratio(colour, selected) < least) {
          problems.push(`${name} on a selected row over ${surfaceName}: ${ratio(colour, selected).toFixed(2)}:1`);
        }
      }
    }
    assert.deepEqual(problems, []);
  });
}

test('the focus ring is not the selection colour', () => {
  for (const palette of Object.values(palettes)) {
    assert.notEqual(palette['--focus-ring'], palette['--accent']);
    assert.notEqual(palette['--focus-ring'], palette['--accent-text']);
    assert.notEqual(palette['--focus-ring'], palette['--accent-pressed']);
  }
});
