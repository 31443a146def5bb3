// The Output panel's counts in the real window: words and characters as the
// user sees them, and the note when a draft runs past its target's limit.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';
import { draftWith } from './support/drafts.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

test('the Output counts words and characters as seen, and notes a post past its limit', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForProviderReady(12000);
    assert.equal(await app.isShown('#output-counts'), false, 'nothing to count yet');

    await app.type('#prompt-input', 'Tell the team the launch moved');
    await draftWith(app, provider, '#generate-btn', 'Launch moved to Friday 🚀👍🏽 — café at 10!');
    assert.equal(await app.text('#output-counts'), '7 words · 39 characters');
    assert.equal(await app.isShown('#output-length-hint'), false);

    // A social post past 280 characters gets the note; trimming it removes the note
    await app.click('.target-row[data-target="social-post"]');
    const long = `${'Big news from the team. '.repeat(12)}🎉`;
    await draftWith(app, provider, '#generate-btn', long);
    assert.equal(await app.text('#output-counts'), '60 words · 289 characters');
    assert.equal(await app.text('#output-length-hint'), '9 characters over the usual 280-character limit for a social post.');
    await app.screenshot('drafts-length-note-light');
    // typing counts live
    await app.type('#prompt-output', 'Big news, café');
    assert.equal(await app.text('#output-counts'), '3 words · 14 characters');
    assert.equal(await app.isShown('#output-length-hint'), false);
    // the limit is the target's: a long email has none
    // (pasted, as a long text would be)
    await app.driver.executeScript(
      "const out = document.getElementById('prompt-output'); out.value = 'x'.repeat(400); out.dispatchEvent(new Event('input'));",
    );
    assert.equal(await app.isShown('#output-length-hint'), true);
    await app.click('.target-row[data-target="email"]');
    assert.equal(await app.isShown('#output-length-hint'), false);
    assert.deepEqual(await app.audit(), []);
  } finally {
    await app.close();
    data.remove();
  }
});
