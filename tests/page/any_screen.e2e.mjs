// The window on any screen: at 1024×600, 1366×768 and 1920×1080 every
// control can be reached by mouse and keyboard, nothing is cut off, and the
// window's size and place are kept in the user's state folder across starts,
// fitted to the screen, with a broken file no obstacle.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

const SIZES = [
  [1024, 600],
  [1366, 768],
  [1920, 1080],
];

function stateFile(data) {
  return join(data.root, 'state', 'tessaly-rillo', 'window.json');
}

function remember(data, geometry) {
  mkdirSync(join(data.root, 'state', 'tessaly-rillo'), { recursive: true });
  writeFileSync(stateFile(data), typeof geometry === 'string' ? geometry : JSON.stringify(geometry));
}

async function open(data, extra = {}) {
  return openWindow({ dataDir: data, providerOrigin: provider.origin, env: { XDG_STATE_HOME: join(data.root, 'state') }, ...extra });
}

// Each control, scrolled to as the page scrolls, lies inside the window.
async function unreachable(app, selectors) {
  return app.driver.executeScript(
    `const out = [];
     for (const css of arguments[0]) {
       for (const e of document.querySelectorAll(css)) {
         e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
         const r = e.getBoundingClientRect();
         if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
           out.push(css + ' ' + JSON.stringify([r.left, r.top, r.right, r.bottom]));
         }
       }
     }
     return out;`,
    selectors,
  );
}

// Ids reached by pressing Tab from the top of the page.
async function tabOrder(app, presses) {
  await app.driver.executeScript('document.activeElement?.blur(); window.focus();');
  const seen = [];
  for (let i = 0; i < presses; i++) {
    await app.driver.actions().sendKeys(Key.TAB).perform();
    seen.push(await app.driver.executeScript("const e = document.activeElement; return e?.id || e?.dataset?.target || e?.dataset?.tone || e?.tagName"));
  }
  return seen;
}

test('every control is reachable at each screen size', async () => {
  for (const [width, height] of SIZES) {
    const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
    remember(data, { x: 0, y: 0, width, height, maximized: false });
    const app = await open(data, { firstScreen: '#prompt-input' });
    try {
      const inner = await app.driver.executeScript('return [innerWidth, innerHeight]');
      assert.deepEqual(inner, [width, height], `the window opens at ${width}×${height}`);
      await app.waitForProviderReady();
      const name = `any-screen-${width}x${height}`;
      await app.screenshot(`${name}-workspace-light`);
      assert.equal(await app.driver.executeScript('return document.documentElement.scrollWidth <= innerWidth'), true, 'nothing wider than the window');
      assert.deepEqual(
        await unreachable(app, ['#settings-btn', '.target-row', '.tone-btn', '#prompt-input', '#generate-btn', '#prompt-output', '#copy-btn', '#reset-btn', '#api-status']),
        [],
        `${width}×${height}: workspace`,
      );
      const order = await tabOrder(app, 14);
      for (const id of ['prompt-input', 'generate-btn', 'prompt-output', 'settings-btn']) {
        assert.ok(order.includes(id), `${width}×${height}: Tab reaches ${id} (${order.join(', ')})`);
      }
      // A failed draft: its sentence comes into view by itself, and no card
      // spills what it holds (refinements, the failure, its buttons)
      await app.type('#prompt-input', 'Grüße, Jörg! Привет. 金曜日は？ 🎉');
      await provider.reset();
      await provider.script([{ method: 'POST', status: 500, body: { error: { message: 'internal boom' } } }]);
      await app.click('#generate-btn');
      await app.waitFor("return !document.getElementById('draft-failure').hidden", 'the failed draft');
      await app.screenshot(`${name}-failed-draft-light`);
      const failure = await app.driver.executeScript("const r = document.getElementById('draft-failure').getBoundingClientRect(); return [r.top, r.bottom]");
      assert.ok(failure[0] >= 0 && failure[1] <= height + 0.5, `${width}×${height}: the failure is in view (${failure})`);
      const spilling = await app.driver.executeScript(
        "return [...document.querySelectorAll('.workspace .panel')].filter((p) => p.scrollHeight > p.clientHeight + 1).map((p) => p.className)",
      );
      assert.deepEqual(spilling, [], `${width}×${height}: cards hold what they show`);
      await app.click('#settings-btn');
      await app.find('.hub-menu');
      await app.screenshot(`${name}-settings-light`);
      assert.deepEqual(await unreachable(app, ['.hub-row', '#settings-auto-copy', '#settings-back']), [], `${width}×${height}: settings`);
      await app.click('#settings-row-ai-model');
      await app.find('#ai-save');
      assert.deepEqual(await unreachable(app, ['#settings-provider', '#settings-api-key', '#ai-test', '#ai-save', '#settings-back']), [], `${width}×${height}: AI model`);
      await app.click('#settings-back');
      await app.click('#settings-row-help');
      await app.waitForText('.wizard-title', 'Write in your voice');
      await app.click('#wizard-next');
      await app.find('#wizard-provider');
      await app.screenshot(`${name}-wizard-light`);
      assert.deepEqual(await unreachable(app, ['#wizard-provider', '#wizard-api-key', '#wizard-test', '#wizard-next', '#wizard-back']), [], `${width}×${height}: tour`);
    } finally {
      await app.close();
      data.remove();
    }
  }
});

test('the window keeps its size and place in the state folder, fitted to the screen', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  try {
    // Larger than the screen (1920×1080): fitted to it
    remember(data, { x: 300, y: 200, width: 4000, height: 3000, maximized: false });
    let app = await open(data, { firstScreen: '#prompt-input' });
    const fitted = await app.driver.executeScript('return [innerWidth, innerHeight]');
    await app.close();
    assert.ok(fitted[0] <= 1920 && fitted[1] <= 1080, `fitted to the screen: ${fitted}`);
    const saved = JSON.parse(readFileSync(stateFile(data), 'utf8'));
    assert.ok(saved.width <= 1920 && saved.height <= 1080, JSON.stringify(saved));
    assert.equal(statSync(stateFile(data)).mode & 0o777, 0o600);

    // What the last window was is what the next one is
    remember(data, { x: 120, y: 80, width: 1100, height: 700, maximized: false });
    app = await open(data, { firstScreen: '#prompt-input' });
    assert.deepEqual(await app.driver.executeScript('return [innerWidth, innerHeight, screenX, screenY]'), [1100, 700, 120, 80]);
    await app.close();
    assert.deepEqual(JSON.parse(readFileSync(stateFile(data), 'utf8')), { x: 120, y: 80, width: 1100, height: 700, maximized: false });

    // A broken file is no reason not to start: the designed size, fitted
    remember(data, '{"width": "wide"');
    app = await open(data, { firstScreen: '#prompt-input' });
    assert.deepEqual(await app.driver.executeScript('return [innerWidth, innerHeight]'), [1250, 820]);
    await app.close();
  } finally {
    data.remove();
  }
});
