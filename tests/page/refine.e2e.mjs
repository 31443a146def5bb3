// Refining a draft in the real window against the local provider server: the
// one-click refinements and a typed instruction each become a new version,
// refined from the draft as it stands (edits included) in the provider's
// multi-turn shape; Regenerate repeats the version's own request; Ctrl+L
// reaches the instruction line, Escape stops a refinement, and an empty
// draft or an overlong instruction is refused with a reason.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';
import { drafted, reply, sentDrafts } from './support/drafts.mjs';
import { typeLines } from './support/learn.mjs';

const FIRST = "Dear Ana,\n\nThursday works for lunch. I'll book the usual place at noon.\n\nBest regards,\nSam";
const SHORT = 'Thursday at noon works. Booking the usual place.\n\nSam';
const EDITED = `${SHORT}\n\nP.S. bring the slides`;
const FRIDAY = 'Thursday at noon works, and Friday would too. Booking the usual place.\n\nSam';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

// The last draft request the provider got, parsed.
async function lastSent() {
  const bodies = await sentDrafts(provider);
  return JSON.parse(bodies[bodies.length - 1]);
}

async function answerWith(app, content, action) {
  await provider.reset();
  await provider.script([reply(content), reply(content)]);
  await action();
  await drafted(app, content);
}

test('refinements in one click and in words, as versions, with their reasons when they wait', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForProviderReady();
    // Nothing to refine yet: the buttons and the line wait, and say why
    assert.equal(await app.isEnabled('[data-refine="shorter"]'), false);
    assert.equal(await app.attr('#refine-input', 'placeholder'), 'Draft something first, then say here what to change.');
    const labels = await app.driver.executeScript("return [...document.querySelectorAll('[data-refine]')].map((b) => b.textContent)");
    assert.deepEqual(labels, ['Shorter', 'Longer', 'More formal', 'More casual', 'Fix spelling and grammar']);

    await app.type('#prompt-input', 'Ana asks whether Thursday works for lunch');
    await answerWith(app, FIRST, () => app.click('#generate-btn'));
    assert.equal(await app.isEnabled('[data-refine="shorter"]'), true);

    // Shorter: the draft as the model's turn, then what Shorter asks
    await answerWith(app, SHORT, () => app.click('[data-refine="shorter"]'));
    assert.equal(await app.text('#version-count'), '2/2 · Shorter');
    let sent = await lastSent();
    assert.deepEqual(sent.messages.map((m) => m.role), ['system', 'user', 'assistant', 'user']);
    assert.equal(sent.messages[2].content, FIRST);
    assert.match(sent.messages[3].content, /^Make it shorter/);
    await app.screenshot('refine-shorter-light');

    // The user's own edit is what gets refined; Ctrl+L reaches the line
    await typeLines(app, '#prompt-output', EDITED);
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('l').keyUp(Key.CONTROL).perform();
    assert.equal(await app.driver.executeScript('return document.activeElement.id'), 'refine-input');
    await answerWith(app, FRIDAY, async () => {
      await (await app.find('#refine-input')).sendKeys('Mention that Friday works', Key.ENTER);
    });
    assert.equal(await app.text('#version-count'), '3/3 · Mention that Friday works');
    sent = await lastSent();
    assert.equal(sent.messages[2].content, EDITED);
    assert.match(sent.messages[3].content, /^Mention that Friday works\n\n/);
    assert.equal(await app.value('#refine-input'), '');

    // Regenerate asks the shown version's own request again
    await answerWith(app, FRIDAY, () => app.click('#regenerate-btn'));
    assert.equal(await app.text('#version-count'), '4/4 · Mention that Friday works');
    const again = await lastSent();
    assert.equal(again.messages[2].content, EDITED);
    assert.equal(again.messages[3].content, sent.messages[3].content);

    // Earlier versions stay
    for (let i = 0; i < 3; i += 1) await app.click('#version-prev');
    assert.equal(await app.text('#version-count'), '1/4');
    assert.equal(await app.value('#prompt-output'), FIRST);

    // An overlong instruction is refused with a sentence, and nothing is sent
    const before = (await sentDrafts(provider)).length;
    await app.driver.executeScript("const f = document.getElementById('refine-input'); f.value = 'x'.repeat(2001);");
    await (await app.find('#refine-input')).sendKeys(Key.ENTER);
    await app.waitForText('#refine-note', 'Keep what to change under 2,000 characters.');
    assert.equal((await sentDrafts(provider)).length, before);

    // Escape stops a refinement that is being written
    await provider.reset();
    await provider.script([{ ...reply('never shown'), delayMs: 4000 }]);
    await app.driver.executeScript("document.getElementById('refine-input').value = ''");
    await app.click('[data-refine="more-casual"]');
    await app.waitFor("return document.getElementById('generate-btn').textContent.trim() === 'Stop'", 'the refinement to start');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await app.waitFor("return document.getElementById('generate-btn').textContent.trim() === 'Generate'", 'the refinement to stop', 10000);
    assert.equal(await app.value('#prompt-output'), FIRST);

    // The history keeps each refinement once, finds it by what was asked, and
    // shows the chain it comes from
    await app.click('#settings-btn');
    await app.click('#settings-row-history');
    await app.find('.history-row');
    assert.equal(await app.count('.history-row'), 4);
    await app.type('#history-search', 'mention friday');
    await app.waitFor("return document.querySelectorAll('.history-row').length === 2", 'the two refinements that asked it');
    const refined = await app.driver.executeScript(
      "return [...document.querySelectorAll('.history-refined')].map((s) => s.textContent)",
    );
    assert.deepEqual(refined, [
      ' · Refined: "Shorter", then "Mention that Friday works".',
      ' · Refined: "Shorter", then "Mention that Friday works".',
    ]);
    await app.screenshot('refine-history-light');
  } finally {
    await app.close();
  }
});
