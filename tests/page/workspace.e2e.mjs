// The workspace's states in the real window: busy, failures, offline, the
// hint line, targets and tones.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

const drafts = async () => (await provider.requests()).filter((r) => r.path.includes('chat/completions'));
const look = (app) => app.attr('#api-status', 'data-look');

test('busy, failures and the provider status', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForProviderReady(12000);
    assert.equal(await app.attr('#api-status', 'aria-label'), 'Ready for input');
    await provider.reset();

    // Busy: everything that could start a second draft is off
    await provider.script([{ status: 200, delayMs: 2500, body: { choices: [{ message: { role: 'assistant', content: 'Slow but done.' } }] } }]);
    await app.type('#prompt-input', 'Please reply to Ana');
    await app.click('#generate-btn');
    await app.waitForText('#generate-btn', 'Stop');
    assert.equal(await app.isEnabled('#generate-btn'), true, 'Generate is Stop while drafting');
    assert.equal(await app.isEnabled('#prompt-input'), false);
    assert.equal(await app.isEnabled('#prompt-output'), false);
    assert.equal(await look(app), 'busy');
    assert.equal(await app.attr('#api-status', 'aria-label'), 'Generating');
    assert.equal(await app.text('#output-subtitle'), 'Writing in your voice…');
    await app.driver.executeScript(
      "document.getElementById('prompt-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }))",
    );
    await app.waitForText('#output-success', 'Copied to clipboard.', 15000);
    assert.equal(await app.value('#prompt-output'), 'Slow but done.');
    assert.equal((await drafts()).length, 1, 'the shortcut did nothing while busy');
    assert.equal(await app.text('#output-subtitle'), 'Edit, copy, or reset to the original draft.');

    // A failed draft keeps the last good one and says why in the Output panel
    await provider.script([{ status: 500, body: { error: { message: 'upstream exploded' } } }, { status: 500, body: {} }, { status: 500, body: {} }]);
    await app.click('#generate-btn');
    await app.waitFor("return document.getElementById('draft-failure-text').textContent.trim() !== ''", 'a draft failure', 20000);
    const message = await app.text('#draft-failure-text');
    assert.doesNotMatch(message, /^[[{]/, 'no raw JSON reaches the user');
    assert.equal(await app.value('#prompt-output'), 'Slow but done.');
    assert.equal(await app.isShown('#input-error'), false);
    await provider.reset();

    // An output of blanks cannot be copied
    await app.type('#prompt-output', '   ');
    assert.equal(await app.isEnabled('#copy-btn'), false);

    // Offline: red dot, "No internet connection", Generate off, no check is sent
    const before = (await provider.requests()).length;
    await app.driver.executeScript(
      "Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false }); window.dispatchEvent(new Event('offline'));",
    );
    await app.waitForText('#api-status-tooltip', 'No internet connection');
    assert.equal(await look(app), 'error');
    assert.equal(await app.attr('#api-status', 'aria-label'), 'No internet connection');
    assert.equal(await app.isEnabled('#generate-btn'), false);
    assert.equal((await provider.requests()).length, before);
    // Back online: a check at once, not after ten seconds
    await app.driver.executeScript(
      "Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => true }); window.dispatchEvent(new Event('online'));",
    );
    await app.waitForProviderReady(3000);

    // A provider that refuses the key: red dot with the provider's sentence
    await provider.script([{ status: 401, body: { error: { message: 'Incorrect API key provided.' } } }]);
    await app.driver.executeScript("window.dispatchEvent(new Event('online'))");
    await app.waitFor("return document.getElementById('api-status').dataset.look === 'error'", 'refused key', 15000);
    const detail = await app.driver.executeScript("return document.getElementById('api-status-tooltip').textContent");
    assert.ok(detail.trim() !== '' && !/^[[{]/.test(detail.trim()), `readable detail: ${detail}`);
    assert.equal(await app.isEnabled('#generate-btn'), false);
  } finally {
    await app.close();
    data.remove();
  }
});

test('hints, targets, tones and the persona switch', async () => {
  const data = makeDataDir({ config: readyConfig({ personas: [], apiKey: '  ' }) });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForText('#output-persona-switch', 'None — create in Settings');
    await app.waitForText(
      '#input-hint',
      'Create a persona in Settings → Communication fingerprint. Add an API key in Settings → AI model.',
    );
    assert.equal(await app.isEnabled('#generate-btn'), false);
    assert.equal(await app.text('.shortcut-hint'), 'Ctrl+↩ or click "Generate"');
    assert.equal(await app.attr('#app-plan-meta', 'aria-label'), 'Version v0.3.8');
    assert.equal(await app.text('#app-plan-version-slot'), 'v0.3.8');

    // Targets: the row sets the input texts; the info badge selects nothing
    assert.equal(await app.attr('.target-row[data-target="email"]', 'aria-checked'), 'true');
    await app.click('.target-row[data-target="thread-reply"] .info-badge');
    assert.equal(await app.attr('.target-row[data-target="email"]', 'aria-checked'), 'true');
    await app.click('.target-row[data-target="social-post"]');
    assert.equal(await app.attr('.target-row[data-target="social-post"]', 'aria-checked'), 'true');
    assert.equal(await app.text('#input-subtitle'), 'Your idea, notes, or draft hooks for the post.');
    assert.equal(await app.attr('#prompt-input', 'placeholder'), 'Paste your general idea, specific notes, or draft hooks for the post.');
    // Rows are the compact 60 px
    assert.equal(await app.driver.executeScript("return document.querySelector('.target-row').getBoundingClientRect().height"), 60);

    // Tones: the choice is stored, and a rebuilt workspace keeps it and the target
    await app.click('.tone-btn[data-tone="direct"]');
    assert.equal(await app.attr('.tone-btn[data-tone="direct"]', 'aria-checked'), 'true');
    await app.driver.wait(async () => data.readConfig().activeTone === 'direct', 5000);
    await app.click('#settings-btn');
    await app.click('#settings-back');
    await app.find('#prompt-input');
    assert.equal(await app.attr('.tone-btn[data-tone="direct"]', 'aria-checked'), 'true');
    assert.equal(await app.attr('.target-row[data-target="social-post"]', 'aria-checked'), 'true');
    assert.equal(await app.attr('.tone-btn[data-tone="fingerprint"]', 'aria-label'), 'Match fingerprint (default)');

    // A persona that is not ready: the hint names it in lower case
    await app.click('#settings-btn');
    await app.click('#settings-row-persona-list');
    await app.click('#persona-add');
    await app.type('#new-persona-name', 'Team');
    await app.click('#persona-create');
    await app.waitForText('.view-title', 'Team');
    await app.click('#settings-back');
    await app.click('#settings-back');
    await app.click('#settings-back');
    await app.waitForText(
      '#input-hint',
      'Edit the default team template in Settings → Communication fingerprint. Add an API key in Settings → AI model.',
    );
    assert.equal(await app.text('#output-persona-switch'), 'Team');
    // Typing in the input and Ctrl+Enter with Generate off does nothing and shows nothing
    await (await app.find('#prompt-input')).sendKeys('hello', Key.chord(Key.CONTROL, Key.ENTER));
    assert.equal(await app.isShown('#input-error'), false);
    assert.equal(await app.value('#prompt-input'), 'hello');
  } finally {
    await app.close();
    data.remove();
  }
});
