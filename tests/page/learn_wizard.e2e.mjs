// "Learn from my messages" in the set-up tour, in the real window: pasted
// messages, what we noticed, what is sent where, the proposal kept as the
// first fingerprint, then a first draft written with it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';
import { draftWith, reply } from './support/drafts.mjs';
import { PASTED, PROPOSAL, fingerprintRequests, focusedId, personaFile, typeLines } from './support/learn.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

test('wizard: pasted messages become the fingerprint, then a first draft', async () => {
  const data = makeDataDir({ config: readyConfig({ wizardCompleted: false, personas: [], apiKey: 'sk-learn' }) });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForText('.wizard-title', 'Write in your voice');
    await app.click('#wizard-next');
    // The provider comes first: learning needs it, and its key is already saved
    await app.waitForText('.wizard-title', 'Connect your AI model');
    await app.click('#wizard-next');
    await app.click('#wizard-learn');

    // Nothing given: the view says what it needs and sends nothing
    await app.click('#learn-read');
    await app.waitForText('#learn-error', 'Paste messages you wrote or choose files.');

    await typeLines(app, '#learn-paste', PASTED);
    // Back and in again: what was pasted is still there
    await app.click('#learn-back');
    await app.click('#wizard-learn');
    assert.equal(await app.value('#learn-paste'), PASTED);

    await provider.reset();
    await app.click('#learn-read');
    await app.find('#learn-noticed li');
    assert.equal(await focusedId(app), 'learn-noticed-title');
    const noticed = await app.driver.executeScript(
      "return [...document.querySelectorAll('#learn-noticed li')].map((li) => li.textContent)",
    );
    assert.match(noticed[0], /^We read 3 messages, /);
    await app.waitForText('#learn-send-line', 'About 1 KB of your messages and these measurements will be sent to OpenAI (GPT-6.1 Sol).');
    assert.deepEqual(await fingerprintRequests(provider), [], 'nothing is sent before the user asks');

    await provider.script([{ method: 'POST', ...reply(PROPOSAL) }]);
    await app.click('#learn-write');
    await app.find('#learn-review-title');
    assert.equal(await focusedId(app), 'learn-review-title');
    assert.equal(await app.value('#learn-proposal'), PROPOSAL);
    await app.screenshot('learn-wizard-review-light');
    assert.deepEqual(await app.audit(), [], 'the review in the tour: accessibility');
    // Against no fingerprint at all, every line of the proposal is new
    assert.equal(await app.count('#learn-proposed .diff-line.is-added'), PROPOSAL.split('\n').length);
    assert.equal(await app.text('#learn-current'), 'None yet.');
    const [sent] = await fingerprintRequests(provider);
    assert.match(sent, /Thanks for the notes! Can we meet on Thursday\?/);
    assert.match(sent, /running 5 min late/);

    await app.click('#learn-keep');
    await app.waitForText('#wizard-personality-status', 'Communication fingerprint ready.');
    assert.equal(readFileSync(personaFile(data, 'personal'), 'utf8').trim(), PROPOSAL);

    await app.click('#wizard-next');
    await app.waitForText('.wizard-eyebrow', 'Step 4 of 4');
    await app.click('#wizard-finish');
    await app.find('#prompt-input');
    await app.waitForProviderReady();
    await app.type('#prompt-input', 'Ana asks to move the meeting to Friday.');
    const drafts = await draftWith(app, provider, '#generate-btn', 'Hi Ana,\n\nFriday works.\n\nBest,\nSam');
    assert.match(drafts.at(-1), /Warm and direct; short sentences\./, 'the draft uses the kept fingerprint');
  } finally {
    await app.close();
    data.remove();
  }
});
