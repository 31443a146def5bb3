// Draws the two brand pictures of the page and the program's icon as SVG and
// renders them to PNG with rsvg-convert (Debian package librsvg2-bin). The
// background is drawn for 1920x1080 and rendered at half that size: the page
// keeps it decoded while it shows (2 MiB instead of 8) and scales it up, which
// its soft gradients and faint lines bear. As SVG, the page would redraw it
// under every change, a streamed draft's every part, at several times the
// cost. The files are committed; run this only to change the artwork:
//   node scripts/draw_brand.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const AMBER = '#e8b84b';
const VIOLET = '#7a5cf0';
const INK = '#0b0a0d';
const CREAM = '#f5f5f0';

// A few slow streams ("rills") crossing the picture as faint dashed lines.
function rillPath(i) {
  const y = 150 + i * 130;
  const lift = (i % 2 === 0 ? -1 : 1) * (60 + i * 8);
  return `M -40 ${y} C 420 ${y + lift}, 760 ${y - lift * 1.4}, 1120 ${y + lift * 0.6} S 1720 ${y - lift}, 1980 ${y + lift * 0.4}`;
}

function backgroundSvg() {
  const rills = Array.from({ length: 7 }, (_, i) => {
    const opacity = (0.05 + (i % 3) * 0.018).toFixed(3);
    const dash = i % 2 === 0 ? '14 18' : '4 14';
    return `<path d="${rillPath(i)}" fill="none" stroke="${CREAM}" stroke-opacity="${opacity}" stroke-width="1.6" stroke-dasharray="${dash}" stroke-linecap="round"/>`;
  }).join('\n    ');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080" viewBox="0 0 1920 1080">
  <defs>
    <radialGradient id="amber" cx="0.22" cy="0.18" r="0.62">
      <stop offset="0" stop-color="${AMBER}" stop-opacity="0.34"/>
      <stop offset="0.45" stop-color="${AMBER}" stop-opacity="0.10"/>
      <stop offset="1" stop-color="${AMBER}" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="violet" cx="0.82" cy="0.86" r="0.66">
      <stop offset="0" stop-color="${VIOLET}" stop-opacity="0.36"/>
      <stop offset="0.5" stop-color="${VIOLET}" stop-opacity="0.10"/>
      <stop offset="1" stop-color="${VIOLET}" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="ember" cx="0.62" cy="0.38" r="0.3">
      <stop offset="0" stop-color="${AMBER}" stop-opacity="0.10"/>
      <stop offset="1" stop-color="${AMBER}" stop-opacity="0"/>
    </radialGradient>
    <linearGradient id="shade" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#000" stop-opacity="0"/>
      <stop offset="1" stop-color="#000" stop-opacity="0.35"/>
    </linearGradient>
  </defs>
  <rect width="1920" height="1080" fill="${INK}"/>
  <rect width="1920" height="1080" fill="url(#amber)"/>
  <rect width="1920" height="1080" fill="url(#violet)"/>
  <rect width="1920" height="1080" fill="url(#ember)"/>
  <g>
    ${rills}
  </g>
  <rect width="1920" height="1080" fill="url(#shade)"/>
</svg>`;
}

// The mark: three stacked strokes flowing into a pen nib's point, then the name.
function wordmarkSvg() {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="500" height="100" viewBox="0 0 500 100">
  <g fill="none" stroke-linecap="round" stroke-width="7">
    <path d="M 14 34 C 30 22, 46 46, 62 34 S 86 22, 86 34" stroke="${AMBER}"/>
    <path d="M 14 52 C 30 40, 46 64, 62 52 S 86 40, 86 52" stroke="${AMBER}" stroke-opacity="0.75"/>
    <path d="M 14 70 C 30 58, 46 82, 62 70 S 86 58, 86 70" stroke="${AMBER}" stroke-opacity="0.5"/>
  </g>
  <text x="106" y="68" font-family="DejaVu Sans, Noto Sans, sans-serif" font-size="50" letter-spacing="-0.5">
    <tspan fill="${CREAM}" font-weight="300">Tessaly</tspan><tspan fill="${AMBER}" font-weight="700" dx="14">Rillo</tspan>
  </text>
</svg>`;
}

// The icon: the mark's three strokes alone, on a dark rounded square so that
// it reads on light and dark panels alike.
function iconSvg() {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <rect x="8" y="8" width="112" height="112" rx="26" fill="${INK}"/>
  <rect x="8.5" y="8.5" width="111" height="111" rx="25.5" fill="none" stroke="${AMBER}" stroke-opacity="0.25"/>
  <g fill="none" stroke-linecap="round" stroke-width="8" transform="translate(9 6.8) scale(1.1)">
    <path d="M 14 34 C 30 22, 46 46, 62 34 S 86 22, 86 34" stroke="${AMBER}"/>
    <path d="M 14 52 C 30 40, 46 64, 62 52 S 86 40, 86 52" stroke="${AMBER}" stroke-opacity="0.75"/>
    <path d="M 14 70 C 30 58, 46 82, 62 70 S 86 58, 86 70" stroke="${AMBER}" stroke-opacity="0.5"/>
  </g>
</svg>
`;
}

function render(svg, outPath, { width, height } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'rillo-brand-'));
  try {
    const svgPath = join(dir, 'in.svg');
    writeFileSync(svgPath, svg);
    const scale = width ? ['--width', String(width), '--height', String(height)] : [];
    execFileSync('rsvg-convert', ['--format=png', ...scale, '--output', outPath, svgPath]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const brandDir = fileURLToPath(new URL('../public/brand/', import.meta.url));
render(backgroundSvg(), join(brandDir, 'background.png'), { width: 960, height: 540 });
render(wordmarkSvg(), join(brandDir, 'logo-wordmark-rillo.png'));
console.log('brand pictures written to', brandDir);

// The icon theme's layout, as installed into share/icons (see data/CMakeLists.txt).
const APP_ID = 'app.tessaly_rillo.TessalyRillo';
const iconDir = fileURLToPath(new URL('../../data/icons/hicolor/', import.meta.url));
mkdirSync(join(iconDir, 'scalable', 'apps'), { recursive: true });
writeFileSync(join(iconDir, 'scalable', 'apps', `${APP_ID}.svg`), iconSvg());
for (const size of [48, 128, 256, 512]) {
  const dir = join(iconDir, `${size}x${size}`, 'apps');
  mkdirSync(dir, { recursive: true });
  render(iconSvg(), join(dir, `${APP_ID}.png`), { width: size, height: size });
}
console.log('icon written to', iconDir);
