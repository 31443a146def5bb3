// Start-up time and idle memory of the desktop program, next to Debian's
// chromium showing the same built page as an app window (what an
// Electron-style program would do). Prints figures; asserts nothing.
//
//   node bench/desktop/startup.mjs --app build-bench/bin/tessaly-rillo \
//        --page frontend/dist [--runs 5] [--idle 5000]
//
// Run under a display and a session bus (bench/desktop/run sets both up).
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { parseArgs } from 'node:util';

const { values: opts } = parseArgs({
  options: {
    app: { type: 'string' },
    page: { type: 'string' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    runs: { type: 'string', default: '5' },
    idle: { type: 'string', default: '5000' },
    'app-only': { type: 'boolean', default: false },
  },
});
if (!opts.app || !opts.page) {
  console.error('usage: startup.mjs --app <tessaly-rillo> --page <frontend/dist> [--runs N]');
  process.exit(2);
}
const RUNS = Number(opts.runs);
const IDLE_MS = Number(opts.idle);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- process trees and memory -------------------------------------------

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

// Pids of running processes with this name.
function named(comm) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() === comm) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Resident and proportional set sizes in KiB, summed over the process tree
// and any helpers the program started outside it.
function memory(pid, helpers = []) {
  let rss = 0;
  let pss = 0;
  const names = [];
  const perProcess = {};
  for (const p of [...tree(pid), ...helpers]) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const r = Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      const q = Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      rss += r;
      pss += q;
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      names.push(name);
      perProcess[`${name}:${p}`] = Math.round(q / 1024);
    } catch {
      // gone meanwhile
    }
  }
  return { rss, pss, processes: names, perProcess };
}

async function stopTree(child, helpers = []) {
  const pids = [...helpers, ...tree(child.pid)];
  for (const p of pids.reverse()) {
    try {
      process.kill(p, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  await sleep(300);
}

// ---- our program ---------------------------------------------------------

async function runApp() {
  const home = mkdtempSync(join(tmpdir(), 'rillo-bench-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TESSALY_RILLO_KEYRING: 'off',
  };
  const started = performance.now();
  const child = spawn(opts.app, ['--debug'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const painted = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no first paint; stderr:\n${text}`)), 60000);
    child.stderr.on('data', (d) => {
      text += d;
      const m = /first paint after (\d+) ms/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve({ wall: performance.now() - started, reported: Number(m[1]) });
      }
    });
  });
  await sleep(IDLE_MS);
  const mem = memory(child.pid);
  await stopTree(child);
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  return { firstPaint: painted.wall, reported: painted.reported, ...mem };
}

// ---- chromium with the same page ----------------------------------------

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// What the page asks for before its first screen, answered as a fresh
// program would: defaults, the catalogue's shape, no fingerprint yet.
const ANSWERS = {
  GetConfig: {
    configVersion: 2,
    wizardCompleted: false,
    activeProvider: 'openai',
    activeTone: 'fingerprint',
    providers: { openai: { apiKey: '', model: 'gpt-5.4' } },
  },
  ListProviders: [
    { id: 'openai', name: 'OpenAI', defaultModel: 'gpt-5.4', models: [{ id: 'gpt-5.4', label: 'GPT-5.4' }] },
  ],
  GetPersonality: { personaId: '', personaName: '', content: '', exists: false, ready: false, path: '' },
  ListPersonas: [],
};

// Stands in for the desktop program's message handler, over loopback.
const SHIM = `
window.webkit = { messageHandlers: { tessalyRillo: { postMessage(message) {
  return fetch('/__call', { method: 'POST', body: JSON.stringify(message) }).then((r) =>
    r.ok ? r.text() : r.text().then((t) => Promise.reject(t)));
} } } };`;

function pageServer(onFirstPaint) {
  const root = normalize(opts.page);
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/__call') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        const { method } = JSON.parse(body);
        if (method === 'ReportFirstPaint') onFirstPaint();
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.end(JSON.stringify(ANSWERS[method] ?? null));
      });
      return;
    }
    const path = req.url === '/' ? '/index.html' : req.url.split('?')[0];
    const file = normalize(join(root, path));
    if (!file.startsWith(root)) {
      res.writeHead(404).end();
      return;
    }
    try {
      let body = readFileSync(file);
      if (path === '/index.html') {
        body = body.toString().replace('<head>', '<head><script src="/__shim.js"></script>');
      }
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      if (path === '/__shim.js') {
        res.writeHead(200, { 'content-type': 'text/javascript' }).end(SHIM);
      } else {
        res.writeHead(404).end();
      }
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function runChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'rillo-bench-chromium-'));
  let painted;
  const firstPaint = new Promise((resolve) => (painted = resolve));
  const server = await pageServer(() => painted(performance.now()));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const started = performance.now();
  const args = [
    `--app=${url}`,
    `--user-data-dir=${profile}`,
    '--window-size=1250,820',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-sync',
    '--password-store=basic',
  ];
  // Chromium refuses to run as root with its sandbox.
  if (process.getuid() === 0) args.push('--no-sandbox');
  // Chromium's crash handlers detach from its process tree; they are part of
  // the program all the same.
  const before = new Set(named('chrome_crashpad'));
  const child = spawn(opts.chromium, args, { stdio: 'ignore' });
  const at = await Promise.race([firstPaint, sleep(60000).then(() => null)]);
  if (at === null) throw new Error('chromium never reported its first paint');
  await sleep(IDLE_MS);
  const helpers = named('chrome_crashpad').filter((p) => !before.has(p));
  const mem = memory(child.pid, helpers);
  await stopTree(child, helpers);
  server.close();
  rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  return { firstPaint: at - started, ...mem };
}

// ---- report ----------------------------------------------------------------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function summary(name, runs) {
  const m = {
    firstPaint: median(runs.map((r) => r.firstPaint)),
    rss: median(runs.map((r) => r.rss)),
    pss: median(runs.map((r) => r.pss)),
  };
  console.log(
    `${name.padEnd(14)} first paint ${m.firstPaint.toFixed(0).padStart(6)} ms   ` +
      `RSS ${(m.rss / 1024).toFixed(1).padStart(7)} MiB   PSS ${(m.pss / 1024).toFixed(1).padStart(7)} MiB   ` +
      `(${runs[0].processes.length} processes: ${runs[0].processes.join(', ')})`,
  );
  return m;
}

const app = [];
const chromium = [];
// Interleaved, so both see the same machine load.
for (let i = 0; i < RUNS; i++) {
  app.push(await runApp());
  if (opts['app-only']) {
    console.log(`run ${i + 1}: tessaly-rillo ${app[i].firstPaint.toFixed(0)} ms, PSS ${(app[i].pss / 1024).toFixed(1)} MiB ${JSON.stringify(app[i].perProcess)}`);
    continue;
  }
  chromium.push(await runChromium());
  console.log(
    `run ${i + 1}: tessaly-rillo ${app[i].firstPaint.toFixed(0)} ms (self-reported ${app[i].reported} ms), ` +
      `PSS ${(app[i].pss / 1024).toFixed(1)} MiB; chromium ${chromium[i].firstPaint.toFixed(0)} ms, ` +
      `PSS ${(chromium[i].pss / 1024).toFixed(1)} MiB`,
  );
}
console.log(`\nmedians of ${RUNS} runs, memory ${IDLE_MS} ms after the first paint:`);
if (opts['app-only']) {
  summary('tessaly-rillo', app);
  process.exit(0);
}
const a = summary('tessaly-rillo', app);
const c = summary('chromium', chromium);
console.log(
  `\nratios: first paint ${(a.firstPaint / c.firstPaint).toFixed(2)} (target <= 0.70), ` +
    `PSS ${(a.pss / c.pss).toFixed(2)} (target <= 0.50), RSS ${(a.rss / c.rss).toFixed(2)}`,
);
