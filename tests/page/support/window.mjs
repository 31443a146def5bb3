// The screen tests' side of the end-to-end harness: the real desktop program
// (started by tests/e2e/harness.mjs) with a temporary data folder, the local
// provider test server, and helpers that read the screen as a user would.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { drawFreshFrames, isRunning, openApp, programPids, startDriver } from '../../e2e/harness.mjs';

export { By, Key, until };

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const repoRoot = resolve(new URL('../../..', import.meta.url).pathname);
export const binDir = process.env.RILLO_BIN_DIR ?? join(repoRoot, 'build', 'bin');
export const screenshotDir = process.env.RILLO_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'page-screenshots');

const PROVIDER_PATHS = { openai: '/v1', xai: '/v1', kimi: '/v1', qwen: '/compatible-mode/v1' };
const PROVIDER_IDS = ['openai', 'anthropic', 'xai', 'google', 'kimi', 'qwen', 'deepseek'];

function waitForLine(child, pattern, what) {
  return new Promise((done, fail) => {
    let seen = '';
    const timer = setTimeout(() => fail(new Error(`${what} did not start: ${seen}`)), 15000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) {
        clearTimeout(timer);
        done(match);
      }
    });
    child.once('exit', (code) => fail(new Error(`${what} exited with ${code}: ${seen}`)));
  });
}

// The local provider test server, with its control routes.
export async function startProviderServer() {
  const child = spawn(join(binDir, 'provider-test-server'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [, port] = await waitForLine(child, /PORT (\d+)/, 'provider-test-server');
  const origin = `http://127.0.0.1:${port}`;
  const control = async (path, body) => {
    const response = await fetch(origin + path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
    return response.headers.get('content-type')?.includes('json') ? response.json() : response.text();
  };
  return {
    origin,
    // Queues replies: each {status, body, headers, delayMs, closeMidBody}.
    script: (replies) => control('/__script', replies),
    requests: () => control('/__requests'),
    reset: () => control('/__reset', {}),
    stop: () => child.kill('SIGTERM'),
  };
}

// A fresh data folder; `config` (an object) is written as config.json.
export function makeDataDir({ config, personas } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'rillo-page-'));
  const data = join(dir, 'data');
  mkdirSync(join(data, 'personas'), { recursive: true, mode: 0o755 });
  if (config !== undefined) {
    const text = typeof config === 'string' ? config : JSON.stringify(config, null, 2);
    writeFileSync(join(data, 'config.json'), text, { mode: 0o600 });
  }
  for (const [id, text] of Object.entries(personas ?? {})) {
    writeFileSync(join(data, 'personas', `${id}.md`), text, { mode: 0o600 });
  }
  return {
    root: dir,
    data,
    file: (...parts) => join(dir, ...parts),
    readConfig: () => JSON.parse(readFileSync(join(data, 'config.json'), 'utf8')),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// A configuration that has finished the wizard, with one ready persona
// unless told otherwise.
export function readyConfig({ provider = 'openai', apiKey = 'sk-test-page', personas, active, ...rest } = {}) {
  const list = personas ?? [{ id: 'personal', name: 'Personal' }];
  return {
    configVersion: 2,
    wizardCompleted: true,
    activeProvider: provider,
    activeTone: 'fingerprint',
    personas: list,
    activePersonaId: active ?? list[0]?.id ?? '',
    providers: { [provider]: { apiKey, model: '' } },
    ...rest,
  };
}

export const READY_FINGERPRINT = '# My voice\n\nShort sentences. Warm, direct. Signs off with "Cheers, Sam".\n';

function programEnv({ providerOrigin, theme }) {
  const env = {
    GTK_THEME: theme === 'dark' ? 'Adwaita:dark' : 'Adwaita',
    // no release check leaves the machine
    TESSALY_RILLO_UPDATE_MANIFEST_URL: 'https://127.0.0.1:9/manifest.json',
  };
  for (const id of PROVIDER_IDS) {
    const name = `TESSALY_RILLO_${id.toUpperCase()}_BASE_URL`;
    if (providerOrigin) env[name] = providerOrigin + (PROVIDER_PATHS[id] ?? '');
  }
  return env;
}

// Starts the desktop program in a WebDriver session and waits for its first
// screen. `openFile` answers the import dialog (a missing path = cancelled;
// a list answers a dialog for several files);
// `env` sets more variables for the program (a HOME of the test's own, say);
// `binary` starts another build of the program than RILLO_APP; `args` are
// further options of the program.
export async function openWindow({ dataDir, providerOrigin, theme = 'light', openFile, firstScreen = '#app > *', env = {}, binary, args: more = [] }) {
  const driver = await startDriver({ ...programEnv({ providerOrigin, theme }), ...env });
  const args = ['--data-dir', dataDir.data, ...more];
  for (const path of openFile === undefined ? [] : [openFile].flat()) args.push('--test-open-file', path);
  let session;
  try {
    session = await openApp(driver, args, binary ? { binary } : {});
    await session.wait(until.elementLocated(By.css(firstScreen)), 15000);
  } catch (err) {
    if (session) await session.quit().catch(() => {});
    await driver.stop();
    throw err;
  }
  return new AppWindow(session, driver);
}

// WebKitWebDriver reports some stale handles under other error names.
function isStale(err) {
  return err?.name === 'StaleElementReferenceError' || /stale element/i.test(err?.message ?? '');
}

export class AppWindow {
  constructor(session, webDriver) {
    this.driver = session;
    this.webDriver = webDriver;
  }

  // Ends the session and waits for the program to exit before its home
  // folder is removed (it writes caches there until the end).
  async close() {
    const programs = programPids(this.webDriver.pid);
    await this.driver.quit().catch(() => {});
    const deadline = Date.now() + 10000;
    while (programs.some(isRunning) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    await this.webDriver.stop();
  }

  // A search that races a redraw can fail as stale; it is simply repeated.
  async find(css) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.driver.wait(until.elementLocated(By.css(css)), 8000);
      } catch (err) {
        if (!isStale(err) || attempt === 3) throw err;
      }
    }
  }

  // Queries run inside the page, in one step: screens redraw often and an
  // element handle can go stale between a search and its use.
  async count(css) {
    return this.driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
  }

  async exists(css) {
    return (await this.count(css)) > 0;
  }

  async click(css) {
    for (let attempt = 1; ; attempt++) {
      try {
        const element = await this.find(css);
        await this.driver.wait(until.elementIsEnabled(element), 8000);
        await element.click();
        return;
      } catch (err) {
        if (!isStale(err) || attempt === 3) throw err;
      }
    }
  }

  // The element's text content, trimmed (also for rows scrolled out of view).
  async text(css) {
    await this.find(css);
    return this.driver.executeScript('return document.querySelector(arguments[0]).textContent.trim()', css);
  }

  async value(css) {
    return this.driver.executeScript('return document.querySelector(arguments[0]).value', css);
  }

  async type(css, text, { clear = true } = {}) {
    const element = await this.find(css);
    if (clear) await element.clear();
    await element.sendKeys(text);
  }

  async select(css, value) {
    await this.driver.executeScript(
      `const s = document.querySelector(arguments[0]); s.value = arguments[1];
       s.dispatchEvent(new Event('change', { bubbles: true }));`,
      css,
      value,
    );
  }

  async attr(css, name) {
    return (await this.find(css)).getAttribute(name);
  }

  async isEnabled(css) {
    return (await this.find(css)).isEnabled();
  }

  async isShown(css) {
    return this.driver.executeScript(
      'const e = document.querySelector(arguments[0]); return !!e && !e.hidden && e.getClientRects().length > 0',
      css,
    );
  }

  // Waits until the element's text equals `want` (or matches a RegExp).
  async waitForText(css, want, timeout = 8000) {
    let last = '';
    try {
      await this.driver.wait(async () => {
        last = await this.driver.executeScript(
          'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null',
          css,
        );
        return want instanceof RegExp ? want.test(last ?? '') : last === want;
      }, timeout);
    } catch {
      throw new Error(`${css}: waited for ${want}, saw ${JSON.stringify(last)}`);
    }
  }

  async waitFor(condition, what, timeout = 8000) {
    try {
      await this.driver.wait(async () => Boolean(await this.driver.executeScript(condition)), timeout);
    } catch {
      throw new Error(`timed out waiting for ${what}`);
    }
  }

  // Waits for the green dot; a timeout names what the status tooltip said.
  async waitForProviderReady(timeout = 12000) {
    try {
      await this.waitFor("return document.getElementById('api-status')?.dataset.look === 'ok'", 'provider ready', timeout);
    } catch {
      const said = await this.driver.executeScript(
        "const t = document.getElementById('api-status-tooltip'); return t ? t.textContent : 'no workspace'",
      );
      throw new Error(`the provider never became ready: ${JSON.stringify(said)}`);
    }
  }

  // Calls a native operation through the page's bridge.
  async call(method, ...args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__tessalyRilloBridge.call(arguments[0], ...arguments[1])
         .then((value) => done({ value }), (error) => done({ error }));`,
      method,
      args,
    );
  }

  // Runs axe-core over the page as it is now and returns the serious and
  // critical violations, each as "rule: target, target…". `disabled` names
  // the rules left out, `excluded` the selectors of parts left out.
  async audit({ disabled = [], excluded = [] } = {}) {
    if (!(await this.driver.executeScript('return Boolean(window.axe)'))) {
      await this.driver.executeScript(AXE_SOURCE);
    }
    const result = await this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const rules = Object.fromEntries(arguments[0].map((id) => [id, { enabled: false }]));
       const context = { include: [document], exclude: arguments[1].map((css) => [css]) };
       window.axe.run(context, { rules, resultTypes: ['violations'] })
         .then((r) => done({ violations: r.violations.map((v) => ({ id: v.id, impact: v.impact,
           targets: v.nodes.map((n) => n.target.join(' ')) })) }), (e) => done({ error: String(e) }));`,
      disabled,
      excluded,
    );
    if (result.error) throw new Error(`axe-core: ${result.error}`);
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.targets.join(', ')}`);
  }

  async screenshot(name) {
    mkdirSync(screenshotDir, { recursive: true });
    await this.driver.sleep(250); // let transitions settle
    await drawFreshFrames(this.driver);
    writeFileSync(join(screenshotDir, `${name}.png`), await this.driver.takeScreenshot(), 'base64');
  }
}

// The X clipboard as another program sees it.
export function readClipboard() {
  return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 5000 });
}
