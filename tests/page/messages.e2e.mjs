// Messages in the real window: each belongs to its screen and goes when the
// user leaves or fixes the cause, never contradicts the provider status, is
// drawn in the colour of what it is, and a failed update says so with Retry.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

const colour = (app, css) =>
  app.driver.executeScript('return getComputedStyle(document.querySelector(arguments[0])).color', css);

// The colour error text is drawn in, read from a probe element.
const errorColour = (app) =>
  app.driver.executeScript(`const p = document.createElement('p'); p.className = 'message-error';
    document.body.append(p); const c = getComputedStyle(p).color; p.remove(); return c;`);

test('settings messages belong to their view; "Saved" is no error', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.click('#settings-btn');
    await app.click('#settings-row-ai-model');
    await app.type('#settings-api-key', '   ');
    await app.click('#ai-save');
    await app.waitForText('#settings-error', 'Add an API key for your selected provider.');
    // Typing a key fixes the cause
    await app.type('#settings-api-key', 'sk-new', { clear: false });
    assert.equal(await app.isShown('#settings-error'), false, 'a typed key clears the error');
    await app.type('#settings-api-key', '  ');
    await app.click('#ai-save');
    await app.waitForText('#settings-error', 'Add an API key for your selected provider.');
    // Leaving the view leaves its message behind
    await app.click('#settings-back');
    await app.waitForText('#settings-card .view-title', 'Settings');
    assert.equal(await app.isShown('#settings-error'), false, 'the hub shows no message of the AI view');
    await app.click('#settings-row-ai-model');
    await app.find('#settings-provider');
    assert.equal(await app.isShown('#settings-error'), false, 'nor does the AI view opened again');
    await app.click('#settings-back');

    await app.click('#settings-row-persona-list');
    await app.click('#persona-add');
    await app.click('#persona-create');
    await app.waitForText('#settings-error', 'Persona name is required.');
    await app.type('#new-persona-name', 'Team');
    assert.equal(await app.isShown('#settings-error'), false, 'a typed name clears the error');
    await app.click('#persona-create');
    await app.waitForText('.view-title', 'Team');
    await app.click('#personality-save');
    await app.waitForText('#settings-error', 'Saved — edit the template placeholders, then save again.');
    const saved = await colour(app, '#settings-error');
    assert.notEqual(saved, await errorColour(app), '"Saved" is not drawn in the error colour');
    assert.match(await app.attr('#settings-error', 'class'), /\bmessage-notice\b/);
    await app.screenshot('messages-saved-notice-light');
    await app.click('#settings-back');
    await app.waitForText('#settings-card .view-title', 'Communication fingerprint');
    assert.equal(await app.isShown('#settings-error'), false);
  } finally {
    await app.close();
    data.remove();
  }
});

test('the inline error follows the provider status', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  const checkNow = () => app.driver.executeScript("window.dispatchEvent(new Event('online'))");
  try {
    await app.waitForProviderReady(12000);
    await provider.reset();
    const limited = { status: 429, body: { error: { message: 'Rate limit reached for requests' } } };
    await provider.script([limited, limited, limited]);
    await app.type('#prompt-input', 'Reply to Ana');
    await app.click('#generate-btn');
    await app.waitForText('#draft-failure-text', 'OpenAI API rate limit reached. Wait a moment and try again.', 20000);
    await provider.reset();

    // The next check finds the key refused: the line says what the indicator says
    await provider.script([{ status: 401, body: { error: { message: 'Incorrect API key provided.' } } }]);
    await checkNow();
    await app.waitFor("return document.getElementById('api-status').dataset.look === 'error'", 'a refused key', 5000);
    const detail = await app.driver.executeScript("return document.getElementById('api-status-tooltip').textContent");
    assert.equal(detail, 'OpenAI API rejected the API key. Update it in Settings → AI model.');
    await app.waitForText('#draft-failure-text', detail);
    assert.equal(await app.text('#draft-fix-btn'), 'Open AI model settings');
    await app.screenshot('messages-status-error-light');

    // The key works again: the line goes with the problem
    await checkNow();
    await app.waitForProviderReady(5000);
    await app.waitFor("return document.getElementById('draft-failure').hidden", 'the line to clear', 5000);
  } finally {
    await app.close();
    data.remove();
  }
});

test('the wizard calls only a ready fingerprint ready', async () => {
  const data = makeDataDir();
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForText('.wizard-title', 'Write in your voice');
    await app.click('#wizard-next');
    await app.type('#wizard-api-key', 'sk-messages');
    await app.click('#wizard-next');
    await app.click('#wizard-create-default');
    // The untouched template is not called ready: the line says what to edit, as a notice, not an error
    await app.waitForText(
      '#wizard-personality-status',
      'Replace the sample text under each heading — Tone, Vocabulary, Formatting preferences and Examples — with how you write, and delete the first paragraph. Continue saves it.',
    );
    assert.match(await app.attr('#wizard-personality-status', 'class'), /message-notice/);
    assert.notEqual(await colour(app, '#wizard-personality-status'), await errorColour(app));
    await app.screenshot('messages-wizard-template-light');
    await app.click('#wizard-next');
    await app.waitForText('.wizard-title', 'Draft in three columns');
    // Filled in where it is shown, Continue saves it, and then it is ready
    await app.click('#wizard-back');
    await app.type('#wizard-template-editor', READY_FINGERPRINT);
    await app.click('#wizard-next');
    await app.waitForText('.wizard-title', 'Draft in three columns');
    await app.click('#wizard-back');
    await app.waitForText('#wizard-personality-status', 'Communication fingerprint ready.');
    assert.match(await app.attr('#wizard-personality-status', 'class'), /message-success/);
  } finally {
    await app.close();
    data.remove();
  }
});

test('a failed update says why beside the control, with Retry', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  // An installation of its own, without the updater next to the program
  const install = data.file('install');
  mkdirSync(install);
  const program = join(install, 'tessaly-rillo');
  copyFileSync(process.env.RILLO_APP, program);
  chmodSync(program, 0o755);
  const version = execFileSync(program, ['--version'], { encoding: 'utf8' }).trim().replace(/^tessaly-rillo /, '');
  // The release server cannot be reached: the check answers from its recent cache
  const checkedAt = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  writeFileSync(
    join(data.data, 'update-check-cache.json'),
    JSON.stringify({ checkedAt, info: { available: true, mandatory: false, currentVersion: version, latestVersion: '9.9.9', downloadSize: 1048576 } }),
  );
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, binary: program });
  try {
    await app.waitForProviderReady(12000);
    const statusTip = await app.text('#api-status-tooltip');
    await app.click('#app-update-btn');
    await app.waitForText(
      '#update-failure-text',
      `The update failed: updater not bundled (${install}/tessaly-rillo-updater): install the latest build manually once`,
    );
    assert.equal(await app.isEnabled('#app-update-btn'), true);
    assert.equal(await app.isShown('#app-update-btn .update-progress'), false);
    assert.equal(await app.text('#app-update-btn .update-tooltip'), 'Download v9.9.9 (1.0 MB)');
    assert.equal(await app.text('#api-status-tooltip'), statusTip, 'the provider status keeps its own text');
    await app.driver.actions().move({ x: 600, y: 400 }).perform();
    await app.driver.executeScript('document.activeElement.blur()');
    await app.screenshot('messages-update-failed-light');

    // Retry runs again: with an updater in place it gets as far as the release server
    writeFileSync(join(install, 'tessaly-rillo-updater'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    await app.click('#update-retry');
    await app.waitForText('#update-failure-text', /^The update failed: fetch manifest: /, 20000);
    assert.equal(await app.text('#app-update-btn .update-tooltip'), 'Download v9.9.9 (1.0 MB)');
    assert.notEqual(await app.text('#app-update-btn'), '100%');
  } finally {
    await app.close();
    data.remove();
  }
});
