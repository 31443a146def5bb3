// Start-up time and idle memory of the desktop program, next to Debian's
// chromium showing the same built page as an app window (what an
// Electron-style program would do). Prints figures; asserts nothing.
//
//   node bench/desktop/startup.mjs --app build-bench/bin/tessaly-rillo \
//        --page frontend/dist [--runs 5] [--idle 5000] [--nice=-10] [--top 12]
//        [--long] [--app-only] [--screen workspace] [--env NAME=VALUE ...]
//
// For each program: the first paint (from starting the program to the page's
// first frame) and PSS/RSS summed over its processes, measured --idle ms after
// the first paint, with the "own PSS" that shares pages only among the
// program's own processes (see smaps.mjs: other WebKit programs running on the
// machine lower the PSS, not the own PSS; the runs say how many there were);
// then, for the run with the median PSS, each process's smaps
// rollup and where its own PSS goes (the kinds of mappings, --top N: the N biggest
// mappings of each process), and the start-up's timeline (medians). --long
// then keeps one window of the program open for ten minutes (--long-ms) and
// prints its PSS along the way. --nice N starts the measured programs at that
// niceness (a negative one needs root), steadier on a shared machine; --env
// sets a variable for the program only (to try WebKit or JSC settings).
// --screen workspace starts the program as a user who has finished the
// first-run wizard, on the workspace (the program alone: chromium is shown
// the first-run screen).
//
// Run under a display and a session bus (bench/desktop/run sets both up).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { basename, extname, join, normalize } from 'node:path';
import { parseArgs } from 'node:util';
import { measure, named, tree } from './smaps.mjs';

const { values: opts } = parseArgs({
  options: {
    app: { type: 'string' },
    page: { type: 'string' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    runs: { type: 'string', default: '5' },
    idle: { type: 'string', default: '5000' },
    'app-only': { type: 'boolean', default: false },
    long: { type: 'boolean', default: false },
    'long-ms': { type: 'string', default: String(10 * 60 * 1000) },
    top: { type: 'string', default: '0' },
    nice: { type: 'string', default: '0' },
    env: { type: 'string', multiple: true, default: [] },
    screen: { type: 'string', default: 'first-run' },
  },
});
if (!['first-run', 'workspace'].includes(opts.screen)) {
  console.error('--screen is first-run or workspace');
  process.exit(2);
}
if (opts.screen === 'workspace' && !opts['app-only']) {
  console.error('--screen workspace measures the program alone: add --app-only');
  process.exit(2);
}
// The screen tests' finished set-up (their harness wants to know the program).
process.env.RILLO_APP ??= opts.app;
const { READY_FINGERPRINT, readyConfig } =
  opts.screen === 'workspace' ? await import('../../tests/page/support/window.mjs') : {};
if (!opts.app || !opts.page) {
  console.error('usage: startup.mjs --app <tessaly-rillo> --page <frontend/dist> [--runs N]');
  process.exit(2);
}
const RUNS = Number(opts.runs);
const IDLE_MS = Number(opts.idle);
const TOP = Number(opts.top);
const NICE = Number(opts.nice);
const APP_ENV = Object.fromEntries(
  opts.env.map((pair) => {
    const at = pair.indexOf('=');
    return [pair.slice(0, at), pair.slice(at + 1)];
  }),
);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const wallClock = () => performance.timeOrigin + performance.now();
const MiB = (kib) => (kib / 1024).toFixed(1);
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');

// Starts `command` at the chosen niceness (nice execs it: same pid).
function start(command, args, options) {
  if (NICE === 0) return spawn(command, args, options);
  return spawn('nice', ['-n', String(NICE), command, ...args], options);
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

// Starts the program with a fresh home and waits for its first paint. The
// start-up's timeline comes from its debug log ("timeline: <stage> after N
// ms", from the process's start; the page's moments come with its first-paint
// report), moved to the bench's clock by the first paint seen on both.
async function startApp() {
  const home = mkdtempSync(join(tmpdir(), 'rillo-bench-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TESSALY_RILLO_KEYRING: 'off',
    ...APP_ENV,
  };
  if (opts.screen === 'workspace') {
    const data = join(home, 'config', 'tessaly-rillo');
    mkdirSync(join(data, 'personas'), { recursive: true, mode: 0o700 });
    writeFileSync(join(data, 'config.json'), JSON.stringify(readyConfig()), { mode: 0o600 });
    writeFileSync(join(data, 'personas', 'personal.md'), READY_FINGERPRINT, { mode: 0o600 });
    // The provider check goes to a closed port here, not to the provider.
    env.TESSALY_RILLO_OPENAI_BASE_URL = 'http://127.0.0.1:9/v1';
  }
  const started = performance.now();
  const child = start(opts.app, ['--debug'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const painted = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no first paint; stderr:\n${log}`)), 60000);
    const watch = () => {
      const m = /first paint after (\d+) ms/.exec(log);
      if (!m) return;
      clearTimeout(timer);
      child.stderr.off('data', watch);
      resolve({ wall: performance.now() - started, reported: Number(m[1]) });
    };
    child.stderr.on('data', watch);
  });
  const timeline = () => {
    const offset = painted.wall - painted.reported;
    const stages = { 'program started': offset };
    for (const [, stage, ms] of log.matchAll(/timeline: (.+) after (-?\d+) ms/g)) {
      // Each file served counts once, at its first request.
      const name = stage.replace(/^served \/assets\/(\w+)-[\w-]+\./, 'served $1.');
      stages[name] ??= Number(ms) + offset;
    }
    return stages;
  };
  const finish = async () => {
    await stopTree(child);
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  };
  return { child, painted, timeline, finish };
}

async function runApp() {
  const app = await startApp();
  await sleep(IDLE_MS);
  const mem = measure(app.child.pid, [], basename(opts.app));
  const timeline = app.timeline();
  await app.finish();
  return { firstPaint: app.painted.wall, reported: app.painted.reported, timeline, ...mem };
}

// ---- chromium with the same page ----------------------------------------

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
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
        const { method, args } = JSON.parse(body);
        if (method === 'ReportFirstPaint') onFirstPaint(args?.[0] ?? {});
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
  const server = await pageServer((marks) => painted({ at: performance.now(), marks }));
  const url = `http://127.0.0.1:${server.address().port}/`;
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
  const started = performance.now();
  const startedWall = wallClock();
  const child = start(opts.chromium, args, { stdio: 'ignore' });
  const paint = await Promise.race([firstPaint, sleep(60000).then(() => null)]);
  if (paint === null) throw new Error('chromium never reported its first paint');
  await sleep(IDLE_MS);
  const helpers = named('chrome_crashpad').filter((p) => !before.has(p));
  const mem = measure(child.pid, helpers, 'chromium');
  await stopTree(child, helpers);
  server.close();
  rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  const timeline = {};
  for (const [stage, at] of Object.entries(paint.marks)) {
    if (typeof at === 'number') timeline[`page ${stage}`] = at - startedWall;
  }
  return { firstPaint: paint.at - started, timeline, ...mem };
}

// ---- report ----------------------------------------------------------------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The run whose total PSS is the median one (the lower middle of an even count).
const medianRun = (runs) => [...runs].sort((a, b) => a.pss - b.pss)[Math.floor((runs.length - 1) / 2)];

function summary(name, runs) {
  const m = {
    firstPaint: median(runs.map((r) => r.firstPaint)),
    rss: median(runs.map((r) => r.rss)),
    pss: median(runs.map((r) => r.pss)),
    ownPss: median(runs.map((r) => r.ownPss)),
  };
  const labels = runs[0].processes.map((p) => p.label);
  console.log(
    `${name.padEnd(14)} first paint ${m.firstPaint.toFixed(0).padStart(6)} ms   ` +
      `RSS ${MiB(m.rss).padStart(7)} MiB   PSS ${MiB(m.pss).padStart(7)} MiB   ` +
      `own PSS ${MiB(m.ownPss).padStart(7)} MiB   (${labels.length} processes)`,
  );
  return m;
}

// The run's memory in one line, with the other programs sharing its libraries.
const memoryLine = (run) =>
  `PSS ${MiB(run.pss)} MiB (own ${MiB(run.ownPss)})` + (run.others.length ? `, ${run.others.length} other WebKit/chromium processes running` : '');

// Each process's smaps rollup and where its PSS goes, in MiB.
function breakdown(name, run) {
  const ps = run.processes;
  const width = 12;
  const head = (p) => `${p.label.slice(0, width - 1)}`.padStart(width);
  console.log(`\n${name}: smaps rollups of the median run (MiB), PSS ${MiB(run.pss)} in all`);
  console.log(`${''.padEnd(38)}${ps.map(head).join('')}${'all'.padStart(width)}`);
  for (const [key, title] of [
    ['ownPss', 'own PSS'],
    ['pss', 'Pss'],
    ['pssAnon', '  Pss_Anon'],
    ['pssFile', '  Pss_File'],
    ['pssShmem', '  Pss_Shmem'],
    ['rss', 'Rss'],
  ]) {
    const total = ps.reduce((t, p) => t + p[key], 0);
    console.log(`${title.padEnd(38)}${ps.map((p) => MiB(p[key]).padStart(width)).join('')}${MiB(total).padStart(width)}`);
  }
  const kinds = new Map();
  for (const p of ps) for (const [kind, kib] of p.kinds) kinds.set(kind, (kinds.get(kind) ?? 0) + kib);
  console.log(`where the own PSS goes:`);
  for (const [kind, total] of [...kinds].sort((a, b) => b[1] - a[1])) {
    if (total < 102) continue; // under 0.1 MiB
    const cells = ps.map((p) => MiB(p.kinds.get(kind) ?? 0).padStart(width)).join('');
    console.log(`  ${kind.slice(0, 36).padEnd(36)}${cells}${MiB(total).padStart(width)}`);
  }
  if (TOP > 0) {
    for (const p of ps) {
      const top = p.biggest.slice(0, TOP).map(([n, kib]) => `${MiB(kib)} ${n || '[anon]'}`);
      console.log(`  biggest mappings of ${p.label} ${p.pid}: ${top.join(', ')}`);
    }
  }
}

// The medians of each stage of the start-up, from starting the program.
function timelines(columns) {
  const stages = new Map();
  for (const [, runs] of columns) {
    for (const run of runs) {
      for (const stage of Object.keys(run.timeline)) {
        if (!stages.has(stage)) stages.set(stage, []);
      }
    }
  }
  const rows = [...stages.keys()].map((stage) => {
    const cells = columns.map(([, runs]) => {
      const values = runs.map((r) => r.timeline[stage]).filter((v) => v !== undefined);
      return values.length ? median(values) : undefined;
    });
    return { stage, cells };
  });
  rows.sort((a, b) => Math.min(...a.cells.filter((c) => c !== undefined)) - Math.min(...b.cells.filter((c) => c !== undefined)));
  console.log(`\nstart-up timeline, ms from starting the program (medians):`);
  console.log(`${''.padEnd(44)}${columns.map(([name]) => name.padStart(16)).join('')}`);
  for (const { stage, cells } of rows) {
    const text = cells.map((c) => (c === undefined ? '-' : c.toFixed(0)).padStart(16)).join('');
    console.log(`  ${stage.slice(0, 42).padEnd(42)}${text}`);
  }
}

// One window kept open: its PSS along the way.
async function longRun() {
  const total = Number(opts['long-ms']);
  const points = [5000, 60000, 120000, 300000].filter((t) => t < total).concat(total);
  console.log(`\nidle window over ${(total / 60000).toFixed(1)} min (load ${load()}):`);
  const app = await startApp();
  const startedAt = performance.now();
  let first = null;
  for (const at of points) {
    await sleep(Math.max(0, at - (performance.now() - startedAt)));
    const mem = measure(app.child.pid, [], basename(opts.app));
    first ??= mem;
    const perProcess = mem.processes.map((p) => `${p.label} ${MiB(p.ownPss)}`).join(', ');
    const when = at < 60000 ? `${at / 1000} s` : `${at / 60000} min`;
    console.log(`  after ${when.padEnd(7)} ${memoryLine(mem)}; own PSS by process: ${perProcess}; load ${load()}`);
  }
  const last = measure(app.child.pid, [], basename(opts.app));
  console.log(`  growth from the first figure: PSS ${MiB(last.pss - first.pss)} MiB, own PSS ${MiB(last.ownPss - first.ownPss)} MiB`);
  await app.finish();
}

console.log(
  `load average at the start: ${load()}; the ${opts.screen} screen` +
    `${NICE ? `; programs run at niceness ${NICE}` : ''}`,
);
const app = [];
const chromium = [];
// Interleaved, so both see the same machine load.
for (let i = 0; i < RUNS; i++) {
  app.push(await runApp());
  if (opts['app-only']) {
    console.log(`run ${i + 1}: tessaly-rillo ${app[i].firstPaint.toFixed(0)} ms, ${memoryLine(app[i])}; load ${load()}`);
    continue;
  }
  chromium.push(await runChromium());
  console.log(
    `run ${i + 1}: tessaly-rillo ${app[i].firstPaint.toFixed(0)} ms (self-reported ${app[i].reported} ms), ` +
      `${memoryLine(app[i])}; chromium ${chromium[i].firstPaint.toFixed(0)} ms, ` +
      `${memoryLine(chromium[i])}; load ${load()}`,
  );
}
console.log(`\nmedians of ${RUNS} runs, memory ${IDLE_MS} ms after the first paint:`);
const a = summary('tessaly-rillo', app);
const c = opts['app-only'] ? null : summary('chromium', chromium);
breakdown('tessaly-rillo', medianRun(app));
if (c) breakdown('chromium', medianRun(chromium));
timelines(c ? [['tessaly-rillo', app], ['chromium', chromium]] : [['tessaly-rillo', app]]);
if (c) {
  console.log(
    `\nratios: first paint ${(a.firstPaint / c.firstPaint).toFixed(2)} (target <= 0.50), ` +
      `PSS ${(a.pss / c.pss).toFixed(2)} (target <= 0.35), own PSS ${(a.ownPss / c.ownPss).toFixed(2)}, ` +
      `RSS ${(a.rss / c.rss).toFixed(2)}`,
  );
}
if (opts.long) await longRun();
console.log(`load average at the end: ${load()}`);
