// The voice check in the real window: habits learned from the user's own
// messages are kept with the fingerprint, each finished draft is set against
// them under the Output, and "Match my habits" drafts again from the draft
// as it stands, as a new version.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';
import { drafted, reply, sentDrafts } from './support/drafts.mjs';
import { PROPOSAL } from './support/learn.mjs';

const SAM = readFileSync(new URL('../fixtures/writers/en_sam_chat.txt', import.meta.url), 'utf8');
const FORMAL = 'Dear Priya,\n\nThank you for your message. I will review the deck and send my comments by Friday.\n\nBest regards,\nSam';
const OWN = 'hey Priya!\n\nsure, i\'ll look at the deck tonight 😊 you\'ll have my notes by friday.\n\nx Sam';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

// Back through the settings views, one at a time, as a user clicks.
async function backToWorkspace(app) {
  const viewNow = "return document.getElementById('prompt-input') ? 'workspace' : document.getElementById('settings-card')?.dataset.view ?? ''";
  for (let i = 0; i < 5; i += 1) {
    const view = await app.driver.executeScript(viewNow);
    if (view === 'workspace') return;
    await app.click('#settings-back');
    await app.waitFor(`${viewNow.replace('return ', 'return (')}) !== ${JSON.stringify(view)}`, 'the screen before');
  }
  await app.find('#prompt-input');
}

test('habits learned are kept, a draft in another manner is flagged, Match my habits mends it', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    // Learn from six messages and keep the proposal
    await app.click('#settings-btn');
    await app.click('#settings-row-persona-list');
    await app.click('.persona-row[data-persona-id="personal"] [data-action="edit"]');
    await app.click('#settings-learn');
    await app.find('#learn-paste');
    await app.driver.executeScript(
      "const el = document.getElementById('learn-paste'); el.value = arguments[0]; el.dispatchEvent(new Event('input', { bubbles: true }));",
      SAM,
    );
    await app.click('#learn-read');
    await app.find('#learn-noticed li');
    const noticed = await app.driver.executeScript(
      "return [...document.querySelectorAll('#learn-noticed li')].map((li) => li.textContent)",
    );
    assert.ok(noticed.includes('You write in English.'), noticed.join('\n'));
    assert.ok(noticed.includes('You sign off 6 of 6 messages with "x [name]" (6).'), noticed.join('\n'));
    await provider.reset();
    await provider.script([{ method: 'POST', ...reply(PROPOSAL) }]);
    await app.click('#learn-write');
    await app.find('#learn-keep');
    await app.click('#learn-keep');
    await app.waitForText('#personality-saved', 'Saved.');

    const habitsFile = join(data.data, 'personas', 'personal.habits.json');
    const habits = JSON.parse(readFileSync(habitsFile, 'utf8'));
    assert.equal(statSync(habitsFile).mode & 0o777, 0o600);
    assert.equal(habits.messages, 6);
    assert.deepEqual(habits.signOffs.map((s) => s.form), ['x [name]']);
    const kept = readFileSync(habitsFile, 'utf8');
    for (const text of ['Sam"', 'Priya', 'running a bit late']) assert.ok(!kept.includes(text), `kept: ${text}`);

    // A draft in someone else's manner is flagged, in the user's terms
    await backToWorkspace(app);
    await app.waitForProviderReady();
    await app.click('.target-row[data-target="email"]');
    await app.type('#prompt-input', 'Priya asks whether I can review the deck before Friday.');
    await provider.reset();
    await provider.script([reply(FORMAL), reply(FORMAL)]);
    await app.click('#generate-btn');
    await drafted(app, FORMAL);
    await app.waitForText('#voice-check-title', 'Not quite your voice:');
    const differences = await app.driver.executeScript(
      "return [...document.querySelectorAll('#voice-check-list li')].map((li) => li.textContent)",
    );
    assert.deepEqual(differences, [
      'Opens with "Dear Priya," — you usually open with "hey …!".',
      'Ends with "Best regards," — you usually sign off with "x …".',
      'Has no emoji — you use them in 4 of 6 messages.',
      'Begins sentences with capitals — you usually write in lower case.',
    ]);
    await app.screenshot('voice-check-differences-light');

    // Match my habits: the draft as it stands goes back as the model's turn
    await provider.reset();
    await provider.script([reply(OWN), reply(OWN)]);
    await app.click('#match-habits-btn');
    await drafted(app, OWN);
    await app.waitForText('#voice-check-title', 'Sounds like you');
    assert.equal(await app.isShown('#match-habits-btn'), false);
    assert.equal(await app.text('#version-count'), '2/2 · Match my habits');
    const [sent] = (await sentDrafts(provider)).map((body) => JSON.parse(body));
    assert.deepEqual(sent.messages.map((m) => m.role), ['system', 'user', 'assistant', 'user']);
    assert.equal(sent.messages[2].content, FORMAL);
    assert.match(sent.messages[3].content, /^Revise the draft to match how I write:\n- Open with "hey \[name\]!"/);
    await app.screenshot('voice-check-sounds-like-you-light');

    // The first version keeps its own check
    await app.click('#version-prev');
    await app.waitForText('#voice-check-title', 'Not quite your voice:');
    assert.equal(await app.text('#version-count'), '1/2');
  } finally {
    await app.close();
  }
});
