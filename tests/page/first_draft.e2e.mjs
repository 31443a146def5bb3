// The first ten minutes in the real window: from a fresh start to a first
// streamed draft against a model server on this computer, counting every
// click and key press that is not typing text; then what one's own server
// says when it fails, waits asked for by Retry-After, a draft finished while
// Settings is open, and the auto-copy switch.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { READY_FINGERPRINT, Key, makeDataDir, openWindow, readClipboard, readyConfig, startProviderServer } from './support/window.mjs';
import { reply, sentDrafts } from './support/drafts.mjs';
import { PASTED, PROPOSAL, typeLines } from './support/learn.mjs';

const MOST_ACTIONS = 12;

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

// A config with the custom provider at `address` and a ready persona.
function ownServerConfig(address, extra = {}) {
  return readyConfig({ provider: 'custom', apiKey: '', providers: { custom: { apiKey: '', model: 'local-model', baseUrl: address } }, ...extra });
}

test('from a fresh start to a first streamed draft from a local server, in few actions', async () => {
  const data = makeDataDir();
  // No provider variable: the local server is reached only through the
  // address typed in the tour.
  const app = await openWindow({ dataDir: data });
  let actions = 0;
  const click = async (css) => {
    actions += 1;
    await app.click(css);
  };
  // A drop-down: one click to open it, one to pick.
  const choose = async (css, value) => {
    actions += 2;
    await app.select(css, value);
  };
  try {
    await app.waitForText('.wizard-title', 'Write in your voice');
    await click('#wizard-next');

    await app.waitForText('.wizard-title', 'Connect your AI model');
    await choose('#wizard-provider', 'custom');
    await app.type('#wizard-endpoint', `${provider.origin}/v1`);
    // The address answers: its models are listed and the first one taken
    await app.waitForText('#wizard-model-note', /^\d+ models listed\.$/);
    assert.notEqual(await app.value('#wizard-model'), '');
    await click('#wizard-test');
    await app.waitForText('#wizard-test-result', 'Custom (OpenAI-compatible) API is reachable');
    await app.screenshot('first-draft-own-server-light');
    await click('#wizard-next');

    await app.waitForText('.wizard-title', 'Communication fingerprint');
    await click('#wizard-learn');
    await typeLines(app, '#learn-paste', PASTED);
    await click('#learn-read');
    await app.find('#learn-noticed li');
    await provider.script([{ method: 'POST', ...reply(PROPOSAL) }]);
    await click('#learn-write');
    await app.find('#learn-review-title');
    await click('#learn-keep');
    await app.waitForText('#wizard-personality-status', 'Communication fingerprint ready.');
    await click('#wizard-next');

    await app.waitForText('.wizard-title', 'Draft in three columns');
    await click('#wizard-finish');

    await app.find('#prompt-input');
    await app.waitForProviderReady();
    assert.equal(await app.isShown('#generate-blocker'), false, 'nothing stands before Generate');
    await app.type('#prompt-input', 'Ana asks whether we can move the meeting to Friday.');
    actions += 1;
    await (await app.find('#prompt-input')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.waitFor(
      "return /^Test draft from .+\\.$/.test(document.getElementById('prompt-output').value) && document.getElementById('generate-btn').textContent.trim() === 'Generate'",
      'the first draft',
      20000,
    );
    await app.waitForText('#output-success', 'Copied to clipboard.');
    const sent = (await provider.requests()).filter(
      (r) => r.path === '/v1/chat/completions' && !r.body.includes('You write a communication fingerprint'),
    );
    assert.equal(sent.length, 1);
    assert.match(sent[0].body, /"stream":true/, 'the draft streamed');
    assert.match(sent[0].body, /Warm and direct; short sentences\./, 'with the learned fingerprint');
    console.log(`first draft after ${actions} clicks and key presses (besides typing text)`);
    assert.ok(actions <= MOST_ACTIONS, `${actions} actions, at most ${MOST_ACTIONS}`);
    const config = data.readConfig();
    assert.equal(config.activeProvider, 'custom');
    assert.equal(config.providers.custom.baseUrl, `${provider.origin}/v1`);
    await app.screenshot('first-draft-done-light');
  } finally {
    await app.close();
    data.remove();
  }
});

test("one's own server: failures name the address, look like errors and go when the address changes", async () => {
  const dead = 'http://127.0.0.1:9';
  const data = makeDataDir({ config: ownServerConfig(dead), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data });
  try {
    // The workspace: the check says what is wrong, beside Generate, with the fix
    await app.waitForText('#generate-blocker-text', `Nothing answered at ${dead}. Is your model server running?`, 15000);
    assert.equal(await app.text('#generate-blocker-action'), 'Open AI model settings');
    await app.screenshot('own-server-down-light');
    await app.click('#generate-blocker-action');
    await app.waitForText('.view-title', 'AI model');
    await app.click('#ai-test');
    await app.waitForText('#ai-test-result', `Nothing answered at ${dead}. Is your model server running?`);
    assert.match(await app.attr('#ai-test-result', 'class'), /message-error/);
    const color = await app.driver.executeScript(
      "return [getComputedStyle(document.getElementById('ai-test-result')).color, getComputedStyle(document.querySelector('.view-copy')).color]");
    assert.notEqual(color[0], color[1], 'an error does not look like a note');
    await app.screenshot('own-server-test-failed-light');
    await (await app.find('#settings-endpoint')).sendKeys('0');
    assert.equal(await app.isShown('#ai-test-result'), false, 'the old result goes with the old address');

    // A server that asks for a key, and one without the draft path
    await app.type('#settings-endpoint', provider.origin);
    await provider.script([{ method: 'GET', status: 401, body: { error: 'unauthorized' } }]);
    await app.click('#ai-test');
    await app.waitForText('#ai-test-result', `The server at ${provider.origin} asks for an API key.`);
    await (await app.find('#settings-api-key')).sendKeys('k');
    assert.equal(await app.isShown('#ai-test-result'), false, 'the old result goes with the key change');
    await app.driver.executeScript(
      "const key = document.getElementById('settings-api-key'); key.value = ''; key.dispatchEvent(new Event('input'));");
    await app.click('#ai-save');
    await app.find('#prompt-input');
    await app.waitForProviderReady();
    await provider.reset();
    await provider.script([{ method: 'POST', status: 404, body: '404 page not found', headers: { 'Content-Type': 'text/plain' } }]);
    await app.type('#prompt-input', 'Hi there, are we still on for lunch?');
    await app.click('#generate-btn');
    await app.waitForText('#draft-failure-text', `${provider.origin} has no /chat/completions: check the address.`, 15000);

    // An empty reply, streamed: a sentence, not a parser's words
    await provider.script([{ method: 'POST', status: 200, body: '' }]);
    await app.click('#retry-btn');
    await app.waitForText('#draft-failure-text', `The server at ${provider.origin} returned an empty response.`, 15000);
    await provider.script([{ method: 'POST', status: 200, body: '<html>It works!</html>', headers: { 'Content-Type': 'text/html' } }]);
    await app.click('#retry-btn');
    await app.waitForText('#draft-failure-text', `The reply from ${provider.origin} could not be read: check the address.`, 15000);
  } finally {
    await app.close();
    data.remove();
  }
});

test('Retry-After: the sentence says when, and Retry counts down without retrying by itself', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForProviderReady();
    await provider.reset();
    await provider.script([{ method: 'POST', status: 429, body: { error: { message: 'Rate limit reached' } }, headers: { 'Retry-After': '4' } }]);
    await app.type('#prompt-input', 'Can you send the report by Monday?');
    await app.click('#generate-btn');
    await app.waitForText('#draft-failure-text', 'OpenAI API rate limit reached. Try again in 4 seconds.', 15000);
    assert.match(await app.text('#retry-btn'), /^Retry in [1-4] s$/);
    assert.equal(await app.isEnabled('#retry-btn'), false);
    await app.screenshot('retry-after-light');
    await app.waitForText('#retry-btn', 'Retry', 8000);
    assert.equal(await app.isEnabled('#retry-btn'), true);
    assert.equal((await sentDrafts(provider)).length, 1, 'nothing was retried by itself');
    await provider.script([{ method: 'POST', ...reply('Monday works.') }]);
    await app.click('#retry-btn');
    await app.waitFor("return document.getElementById('prompt-output').value === 'Monday works.'", 'the retried draft', 15000);
  } finally {
    await app.close();
    data.remove();
  }
});

test('a draft finished while Settings is open is copied and said so; auto-copy can be turned off', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForProviderReady();
    execFileSync('xclip', ['-selection', 'clipboard', '-i'], { input: 'before', stdio: ['pipe', 'ignore', 'ignore'] });
    await provider.reset();
    await provider.script([{ method: 'POST', ...reply('Lunch on Friday works for me.'), delayMs: 2500 }]);
    await app.type('#prompt-input', 'Lunch Friday?');
    await app.click('#generate-btn');
    await app.click('#settings-btn');
    await app.find('#settings-auto-copy');
    await app.driver.sleep(3500);
    await app.click('#settings-back');
    await app.waitForText('#output-success', 'Your draft finished while you were away and was copied to the clipboard.');
    assert.equal(await app.value('#prompt-output'), 'Lunch on Friday works for me.');
    assert.equal(readClipboard(), 'Lunch on Friday works for me.');

    // Off: nothing is copied, here or while away
    await app.click('#settings-btn');
    await app.find('#settings-auto-copy');
    assert.equal(await app.driver.executeScript("return document.getElementById('settings-auto-copy').checked"), true);
    await app.click('#settings-auto-copy');
    await app.waitFor("return !document.getElementById('settings-auto-copy').disabled", 'the switch saved');
    await app.screenshot('settings-auto-copy-off-light');
    assert.equal(data.readConfig().autoCopy, false);
    await app.click('#settings-back');
    execFileSync('xclip', ['-selection', 'clipboard', '-i'], { input: 'kept', stdio: ['pipe', 'ignore', 'ignore'] });
    await provider.script([{ method: 'POST', ...reply('Second draft.') }]);
    await app.type('#prompt-input', 'Another one');
    await app.click('#generate-btn');
    await app.waitFor("return document.getElementById('prompt-output').value === 'Second draft.'", 'the second draft', 15000);
    await app.driver.sleep(500);
    assert.equal(await app.isShown('#output-success'), false);
    assert.equal(readClipboard(), 'kept');
    await provider.script([{ method: 'POST', ...reply('Third draft.'), delayMs: 2000 }]);
    await app.type('#prompt-input', 'And a third');
    await app.click('#generate-btn');
    await app.click('#settings-btn');
    await app.driver.sleep(3000);
    await app.click('#settings-back');
    await app.waitForText('#output-success', 'Your draft finished while you were away. Copy it from the Output.');
    assert.equal(readClipboard(), 'kept');
  } finally {
    await app.close();
    data.remove();
  }
});
