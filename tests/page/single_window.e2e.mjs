// One window per session: a second start brings it forward and ends, and
// --draft-clipboard (or the same application action) drafts the clipboard's
// text in that window and copies the draft.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { READY_FINGERPRINT, makeDataDir, openWindow, readClipboard, readyConfig, startProviderServer } from './support/window.mjs';

const APP_ID = 'app.tessaly_rillo.TessalyRillo';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

// Runs a command to its end; one that is still running after 20 s (a program
// that opened a window of its own) is stopped and fails the test.
function run(file, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${file} ${args.join(' ')} did not end: ${stderr}`));
    }, 20000);
    child.once('error', reject);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

// The X clipboard's owner becomes xclip, holding `text` as another program would.
function putOnClipboard(text) {
  execFileSync('xclip', ['-selection', 'clipboard', '-i'], { input: text, stdio: ['pipe', 'ignore', 'ignore'] });
}

// The program's top-level windows, by their title.
function programWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "Tessaly Rillo"/gm)].map((m) => m[1]);
}

const drafts = async () => (await provider.requests()).filter((r) => r.path.includes('chat/completions'));

test('a second start shows the one window; --draft-clipboard drafts there', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  // Should uniqueness fail, a second program must not touch anything real.
  const env = { ...process.env, HOME: data.root, XDG_CONFIG_HOME: data.file('second-config') };
  const second = (...args) => run(process.env.RILLO_APP, ['--data-dir', data.file('second'), ...args], env);
  try {
    await app.waitForProviderReady(12000);
    let windows = programWindows();
    assert.equal(windows.length, 1);
    const wmClass = execFileSync('xprop', ['-id', windows[0], 'WM_CLASS'], { encoding: 'utf8' });
    assert.match(wmClass, new RegExp(`"${APP_ID.replaceAll('.', '\\.')}"`), 'the class names the desktop entry');
    const icon = execFileSync('xprop', ['-id', windows[0], '_NET_WM_ICON'], { encoding: 'utf8', maxBuffer: 64 << 20 });
    // GTK 3 puts the icon theme's 48 and 128 px pictures on the window; docks
    // take the larger ones from the theme by the desktop entry's Icon.
    for (const size of [48, 128]) assert.ok(icon.includes(`Icon (${size} x ${size})`), `icon at ${size} px`);

    const plain = await second();
    assert.deepEqual([plain.code, plain.signal], [0, null], plain.stderr);
    assert.deepEqual(programWindows(), windows, 'still the one window');

    await provider.reset();
    await provider.script([{ status: 200, body: { choices: [{ message: { role: 'assistant', content: 'Friday works, Ana.' } }] } }]);
    putOnClipboard('Ana: can we move our call to Friday?');
    const draft = await second('--draft-clipboard', '--target', 'message-reply');
    assert.deepEqual([draft.code, draft.signal], [0, null], draft.stderr);
    await app.waitFor("return document.getElementById('prompt-output').value === 'Friday works, Ana.'", 'the draft', 20000);
    assert.equal(await app.value('#prompt-input'), 'Ana: can we move our call to Friday?');
    assert.equal(await app.attr('.target-row.is-selected', 'data-target'), 'message-reply');
    await app.waitForText('#output-success', 'Copied to clipboard.');
    assert.equal(readClipboard(), 'Friday works, Ana.');
    const sent = await drafts();
    assert.equal(sent.length, 1);
    assert.match(JSON.stringify(sent[0].body), /can we move our call to Friday/);

    // The same through the application's action, for the target on screen
    await provider.script([{ status: 200, body: { choices: [{ message: { role: 'assistant', content: 'Noted, see you then.' } }] } }]);
    putOnClipboard('Ben: the room changed to 4B.');
    const action = await run('gapplication', ['action', APP_ID, 'draft-clipboard'], env);
    assert.equal(action.code, 0, action.stderr);
    await app.waitFor("return document.getElementById('prompt-output').value === 'Noted, see you then.'", 'the second draft', 20000);
    assert.equal(await app.value('#prompt-input'), 'Ben: the room changed to 4B.');
    assert.equal(await app.attr('.target-row.is-selected', 'data-target'), 'message-reply');
    assert.deepEqual(programWindows(), windows, 'still the one window');
  } finally {
    await app.close();
    data.remove();
  }
});

test('a first start with --draft-clipboard drafts once the workspace is up', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  // The provider's own answers: the status check comes first and takes any
  // scripted reply, and the draft reads "Test draft from <model>."
  await provider.reset();
  putOnClipboard('Cy: could you review my draft?');
  const app = await openWindow({
    dataDir: data,
    providerOrigin: provider.origin,
    args: ['--draft-clipboard', '--target', 'thread-reply'],
  });
  try {
    await app.waitFor("return /^Test draft from .+\\.$/.test(document.getElementById('prompt-output')?.value)", 'the draft', 20000);
    assert.equal(await app.value('#prompt-input'), 'Cy: could you review my draft?');
    assert.equal(await app.attr('.target-row.is-selected', 'data-target'), 'thread-reply');
    await app.waitForText('#output-success', 'Copied to clipboard.');
    assert.equal((await drafts()).length, 1);
  } finally {
    await app.close();
    data.remove();
  }
});

test('an empty clipboard leaves Input as it was, says so, and the command fails', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  const env = { ...process.env, HOME: data.root, XDG_CONFIG_HOME: data.file('second-config') };
  try {
    await app.waitForProviderReady(12000);
    // Typed as a paste would put it (the driver cannot type an emoji)
    await app.driver.executeScript(
      "const input = document.getElementById('prompt-input'); input.value = arguments[0]; input.dispatchEvent(new Event('input'));",
      'Notes I am still writing — Привет, 日本語 🙂',
    );
    await provider.reset();
    for (const held of ['', ' \n\t\u3000']) {
      putOnClipboard(held);
      const result = await run(process.env.RILLO_APP, ['--data-dir', data.file('second'), '--draft-clipboard'], env);
      assert.equal(result.code, 1, 'nothing was drafted');
      assert.match(result.stderr, /The clipboard holds no text to draft from\./);
      await app.waitForText('#input-error', 'The clipboard holds no text to draft from.');
      assert.equal(await app.value('#prompt-input'), 'Notes I am still writing — Привет, 日本語 🙂');
    }
    assert.equal((await drafts()).length, 0);
    await app.screenshot('clipboard-empty-light');
  } finally {
    await app.close();
    data.remove();
  }
});
