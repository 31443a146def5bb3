// Drives the real desktop program through WebKitWebDriver: one driver per test
// file, one program (one WebDriver session) per scenario. The program's
// standard error reaches the driver's, which the harness keeps for checks.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';

export const APP = process.env.RILLO_APP;
export const OUT = process.env.RILLO_E2E_OUT ?? join(tmpdir(), 'rillo-e2e');
if (!APP) throw new Error('RILLO_APP must name the tessaly-rillo program to test');
mkdirSync(OUT, { recursive: true });

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A WebKitWebDriver on loopback. The programs it starts inherit its
// environment and working folder: a home of their own, keys sealed with a key
// file there. An `extraEnv` value of null removes that variable.
export async function startDriver(extraEnv = {}, { cwd } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'rillo-e2e-home-'));
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TESSALY_RILLO_KEYRING: 'off',
    NO_AT_BRIDGE: '1',
    MESA_SHADER_CACHE_DISABLE: 'true',
    ...extraEnv,
  };
  for (const [name, value] of Object.entries(env)) {
    if (value === null) delete env[name];
  }
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) break;
    } catch {
      await sleep(100);
    }
  }
  return {
    url,
    home,
    pid: child.pid,
    log: () => log,
    async stop() {
      // Programs still exiting after their session ended write into the home
      // (shader caches): let them end before it is removed.
      const programs = descendants(child.pid);
      for (let i = 0; i < 100 && programs.some(isRunning); i++) await sleep(100);
      child.kill('SIGTERM');
      await new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) resolve();
        else child.once('exit', resolve);
      });
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
      } catch (err) {
        console.warn(`left ${home}: ${err.message}`);
      }
    },
  };
}

const PROVIDER_IDS = ['openai', 'anthropic', 'xai', 'google', 'kimi', 'qwen', 'deepseek'];
const PROVIDER_PATHS = { openai: '/v1', xai: '/v1', kimi: '/v1', qwen: '/compatible-mode/v1' };

// The local provider test server (RILLO_PROVIDER_SERVER names the program).
// `env` points every provider of the program at it; `script` queues replies.
export async function startProviderServer() {
  const program = process.env.RILLO_PROVIDER_SERVER;
  if (!program) throw new Error('RILLO_PROVIDER_SERVER must name provider-test-server');
  const child = spawn(program, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /PORT (\d+)/.exec(seen);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`provider-test-server exited with ${code}`)));
  });
  const origin = `http://127.0.0.1:${port}`;
  const control = async (path, body) => {
    const res = await fetch(origin + path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path}: HTTP ${res.status}`);
    return res.json();
  };
  const env = {};
  for (const id of PROVIDER_IDS) {
    env[`TESSALY_RILLO_${id.toUpperCase()}_BASE_URL`] = origin + (PROVIDER_PATHS[id] ?? '');
  }
  return {
    origin,
    env,
    script: (replies) => control('/__script', replies),
    requests: () => control('/__requests'),
    reset: () => control('/__reset', {}),
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
    },
  };
}

// Every process now running, as { pid, comm, state, ppid } from /proc.
function processTable() {
  const table = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended while we looked
    }
    // pid (comm) state ppid ...
    const close = stat.lastIndexOf(')');
    const [state, ppid] = stat.slice(close + 2).split(' ');
    table.push({ pid: Number(entry), comm: stat.slice(stat.indexOf('(') + 1, close), state, ppid: Number(ppid) });
  }
  return table;
}

// Pids of the running tessaly-rillo processes that `parent` started.
export function programPids(parent) {
  return processTable()
    .filter((p) => p.comm === 'tessaly-rillo' && p.ppid === parent && p.state !== 'Z')
    .map((p) => p.pid);
}

// Pids of every running process below `parent` (programs and their web processes).
export function descendants(parent) {
  const children = new Map();
  for (const { pid, ppid } of processTable()) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const found = [];
  const queue = [parent];
  while (queue.length > 0) {
    for (const pid of children.get(queue.shift()) ?? []) {
      found.push(pid);
      queue.push(pid);
    }
  }
  return found.filter(isRunning);
}

export function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// Starts the program (`binary`, else RILLO_APP) with `args` besides
// --automation and --debug, and waits until its page has installed the bridge.
export async function openApp(driver, args = [], { binary = APP } = {}) {
  const session = await new Builder()
    .usingServer(driver.url)
    .withCapabilities({
      browserName: 'tessaly-rillo',
      'webkitgtk:browserOptions': { binary, args: ['--automation', '--debug', ...args] },
    })
    .build();
  await session.wait(
    () => session.executeScript('return Boolean(window.tessalyRillo && window.__tessalyRilloBridge)'),
    15000,
    'the page did not install its bridge',
  );
  return session;
}

const CALL_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const [kind, name, args] = arguments;
  const run = kind === 'api'
    ? window.tessalyRillo[name](...args)
    : window.__tessalyRilloBridge.call(name, ...args);
  run.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));
`;

// Calls a bound operation as the page does; resolves with {ok, value} or
// {ok: false, error} where error is what the page's callers receive.
export function call(session, method, ...args) {
  return session.executeAsyncScript(CALL_SCRIPT, 'call', method, args);
}

// Calls a member of the page's API object (window.tessalyRillo).
export function api(session, member, ...args) {
  return session.executeAsyncScript(CALL_SCRIPT, 'api', member, args);
}

// A fresh temporary folder, removed when the test process ends.
const temporaries = [];
process.on('exit', () => {
  for (const dir of temporaries) rmSync(dir, { recursive: true, force: true });
});
export function dataDir(name) {
  const dir = mkdtempSync(join(tmpdir(), `rillo-e2e-${name}-`));
  temporaries.push(dir);
  return dir;
}

export function writeFile(path, text) {
  writeFileSync(path, text);
}

// WebKit answers a screenshot only after it has drawn a new frame, and a page
// that stands still draws none: a one-pixel dot, invisible in the picture,
// flickers for a moment so that a frame always comes.
export async function drawFreshFrames(session) {
  await session.executeScript(
    `const dot = document.createElement('div');
     dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
     document.body.appendChild(dot);
     const end = performance.now() + 1500;
     const tick = (now) => {
       dot.style.opacity = dot.style.opacity === '0.01' ? '0.02' : '0.01';
       if (now < end) requestAnimationFrame(tick); else dot.remove();
     };
     requestAnimationFrame(tick);`,
  );
}

export async function screenshot(session, name) {
  await drawFreshFrames(session);
  const png = await session.takeScreenshot();
  const path = join(OUT, `${name}.png`);
  writeFileSync(path, Buffer.from(png, 'base64'));
  return path;
}

export { sleep };
