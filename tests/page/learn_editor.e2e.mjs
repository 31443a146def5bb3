// "Learn from my messages" in the fingerprint editor, in the real window: a
// mailbox and a text file chosen together, read with the user's address, the
// review with its highlights, edited and kept; Discard and a provider failure
// save nothing; an answer that comes while the user is away is not lost, and
// stays with the persona it was written for.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';
import { reply } from './support/drafts.mjs';
import { CHAT, MAILBOX, PASTED, PROPOSAL, fingerprintRequests, focusedId, personaFile, typeLines } from './support/learn.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

async function openLearnInEditor(app) {
  await app.click('#settings-btn');
  await app.click('#settings-row-persona-list');
  await app.click('.persona-row[data-persona-id="personal"] [data-action="edit"]');
  await app.waitForText('.view-title', 'Personal');
  await app.click('#settings-learn');
  await app.find('#learn-paste');
}

async function writeProposal(app, answer) {
  await provider.reset();
  await provider.script([{ method: 'POST', ...answer }]);
  await app.click('#learn-write');
}

test('editor: a mailbox and a text file chosen, the review highlighted, edited and kept', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, openFile: [MAILBOX, CHAT] });
  try {
    await openLearnInEditor(app);
    await app.click('#learn-choose');
    await app.waitForText('.learn-file .one-line', 'mixed.mbox');
    const chosen = await app.driver.executeScript(
      "return [...document.querySelectorAll('.learn-file .one-line')].map((s) => s.textContent)",
    );
    assert.deepEqual(chosen, ['mixed.mbox', 'chat.txt']);
    // A mailbox needs the user's address; the field has focus
    assert.equal(await focusedId(app), 'learn-own-address');
    await app.click('#learn-read');
    await app.waitForText('#learn-error', 'Give your email address: only mail you sent counts.');
    await app.type('#learn-own-address', 'sam@example.com');
    await app.click('#learn-read');
    await app.find('#learn-noticed li');
    const noticed = await app.driver.executeScript(
      "return [...document.querySelectorAll('#learn-noticed li')].map((li) => li.textContent)",
    );
    // Six of the user's mails and the two chat messages
    assert.match(noticed[0], /^We read 8 messages, /);

    await writeProposal(app, reply(PROPOSAL));
    await app.find('#learn-review-title');
    // The current fingerprint's lines that go, the proposal's that come
    // (both have a blank line after the title: that one stays)
    assert.equal(await app.count('#learn-current .diff-line.is-removed'), 2);
    assert.equal(await app.count('#learn-proposed .diff-line.is-added'), PROPOSAL.split('\n').length - 1);
    await app.screenshot('learn-editor-review-light');

    // The provider got the measurements shown, the user's own words and
    // nothing that was left out
    const [sent] = await fingerprintRequests(provider);
    for (const line of noticed) assert.ok(sent.includes(JSON.stringify(line).slice(1, -1)), `sent: ${line}`);
    for (const own of ['Can we move the demo to Thursday?', 'Attached is the signed contract', 'Kim, can you pay this one today?',
      'i will bring the slides']) {
      assert.ok(sent.includes(own), `sent: ${own}`);
    }
    for (const left of ['QUOTED-ALEX-PLAN', 'OTHER-SENDER-ALEX', 'HTML-STYLE', 'QUOTED-HTML-JO', 'HTML-ALTERNATIVE',
      'ATTACHMENT-CONTRACT-TEXT', 'FORWARDED-INVOICE-TEXT', 'Product lead', '555 0100', 'Sent from my phone']) {
      assert.ok(!sent.includes(left), `not sent: ${left}`);
    }

    // Edited, the highlight follows; Keep saves the edited text
    const editor = await app.find('#learn-proposal');
    await editor.sendKeys(Key.ENTER, 'Avoids exclamation marks at work.');
    await app.waitForText('#learn-proposed .diff-line:last-child', 'Added: Avoids exclamation marks at work.');
    await app.click('#learn-keep');
    await app.waitForText('.view-title', 'Personal');
    const kept = `${PROPOSAL}\nAvoids exclamation marks at work.`;
    assert.equal(await app.value('#personality-editor'), kept);
    assert.equal(readFileSync(personaFile(data, 'personal'), 'utf8').trim(), kept);
  } finally {
    await app.close();
    data.remove();
  }
});

test('editor: Discard and a provider failure leave the fingerprint file as it was', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const before = readFileSync(personaFile(data, 'personal'));
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await openLearnInEditor(app);
    await typeLines(app, '#learn-paste', PASTED);
    await app.click('#learn-read');
    await app.find('#learn-noticed li');
    await writeProposal(app, reply(PROPOSAL));
    await app.find('#learn-review-title');
    await app.click('#learn-discard');
    await app.find('#learn-write');
    assert.deepEqual(readFileSync(personaFile(data, 'personal')), before, 'Discard writes nothing');
    assert.equal(await app.value('#learn-paste'), PASTED, 'the samples stay for another try');

    // A refused key: its sentence, Retry, and nothing saved
    await writeProposal(app, { status: 401, body: { error: { message: 'Incorrect API key provided.' } } });
    await app.waitForText('#learn-error', 'OpenAI API rejected the API key. Update it in Settings → AI model.');
    assert.equal(await focusedId(app), 'learn-retry');
    assert.equal(await app.exists('#learn-review-title'), false);
    assert.deepEqual(readFileSync(personaFile(data, 'personal')), before, 'a failure writes nothing');

    // Retry with an answer reaches the review; Escape there discards
    await provider.reset();
    await provider.script([{ method: 'POST', ...reply(PROPOSAL) }]);
    await app.click('#learn-retry');
    await app.find('#learn-review-title');
    await (await app.find('#learn-review-title')).sendKeys(Key.ESCAPE);
    await app.find('#learn-write');
    assert.deepEqual(readFileSync(personaFile(data, 'personal')), before);
    // Escape once more leaves for the editor, its text untouched
    await (await app.find('#learn-paste')).sendKeys(Key.ESCAPE);
    await app.waitForText('.view-title', 'Personal');
    assert.equal(await app.value('#personality-editor'), READY_FINGERPRINT);
  } finally {
    await app.close();
    data.remove();
  }
});

test('editor: leaving while the provider writes, the return shows the call through', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const before = readFileSync(personaFile(data, 'personal'));
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  // Back to the editor and in again while the answer is held back
  const leaveAndReturn = async () => {
    // Scrolled to, as a user would: the progress line pushes it below the fold
    await app.driver.executeScript("document.querySelector('#learn-back').scrollIntoView({ block: 'center' })");
    await app.click('#learn-back');
    await app.waitForText('.view-title', 'Personal');
    await app.click('#settings-learn');
    await app.waitForText('#learn-progress', 'Writing your fingerprint…');
    assert.equal(await app.exists('#learn-write:not([disabled])'), false, 'no second call is offered');
  };
  try {
    await openLearnInEditor(app);
    await typeLines(app, '#learn-paste', PASTED);
    await app.click('#learn-read');
    await app.find('#learn-noticed li');

    // The proposal arrives in the view the user came back to
    await writeProposal(app, { ...reply(PROPOSAL), delayMs: 4000 });
    await leaveAndReturn();
    await app.find('#learn-review-title');
    assert.equal(await app.value('#learn-proposal'), PROPOSAL);
    assert.equal(await focusedId(app), 'learn-review-title');
    assert.equal((await fingerprintRequests(provider)).length, 1, 'the provider was asked once');
    await app.click('#learn-discard');

    // So does a failure, with Retry
    await writeProposal(app, { status: 401, body: { error: { message: 'Incorrect API key provided.' } }, delayMs: 4000 });
    await leaveAndReturn();
    await app.waitForText('#learn-error', 'OpenAI API rejected the API key. Update it in Settings → AI model.');
    assert.equal(await focusedId(app), 'learn-retry');
    assert.equal((await fingerprintRequests(provider)).length, 1);
    assert.deepEqual(readFileSync(personaFile(data, 'personal')), before);
  } finally {
    await app.close();
    data.remove();
  }
});

test('editor: a proposal written for one persona stays with it', async () => {
  const WORK = '# Work voice\n\nFormal and brief.\n';
  const personas = [{ id: 'personal', name: 'Personal' }, { id: 'work', name: 'Work' }];
  const data = makeDataDir({ config: readyConfig({ personas }), personas: { personal: READY_FINGERPRINT, work: WORK } });
  const workBefore = readFileSync(personaFile(data, 'work'));
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  const openLearnFor = async (id, name) => {
    await app.click(`.persona-row[data-persona-id="${id}"] [data-action="edit"]`);
    await app.waitForText('.view-title', name);
    await app.click('#settings-learn');
    await app.find('#learn-paste');
  };
  const backToList = async () => {
    await app.driver.executeScript("document.querySelector('#learn-back')?.scrollIntoView({ block: 'center' })");
    await app.click('#learn-back');
    await app.find('#personality-editor');
    await app.click('#settings-back');
    await app.find('#persona-list-mount .persona-row');
  };
  try {
    await openLearnInEditor(app);
    await typeLines(app, '#learn-paste', PASTED);
    await app.click('#learn-read');
    await app.find('#learn-noticed li');
    // Away to the other persona while the provider writes for this one
    await writeProposal(app, { ...reply(PROPOSAL), delayMs: 3000 });
    await backToList();
    await openLearnFor('work', 'Work');
    assert.equal(await app.value('#learn-paste'), '');
    assert.equal(await app.exists('#learn-progress:not(:empty)'), false, 'no call under way for this persona');

    // The proposal lands with the persona it was written for
    await backToList();
    await openLearnFor('personal', 'Personal');
    await app.find('#learn-review-title');
    assert.equal(await app.value('#learn-proposal'), PROPOSAL);
    await app.click('#learn-discard');
    await backToList();
    await openLearnFor('work', 'Work');
    assert.equal(await app.exists('#learn-review-title'), false);
    assert.deepEqual(readFileSync(personaFile(data, 'work')), workBefore);
  } finally {
    await app.close();
    data.remove();
  }
});
