// Regenerate and the drafts kept for the current input in the real window:
// the same request again, stepping back and forth, a new set for a new input.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';
import { draftWith } from './support/drafts.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

test('Regenerate drafts the same request again, and the drafts of one input can be stepped through', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForProviderReady(12000);
    assert.equal(await app.isShown('#regenerate-btn'), false, 'nothing to regenerate yet');
    await app.click('.tone-btn[data-tone="friendly"]');
    await app.type('#prompt-input', 'Reply to Ana: Friday works');
    const bodies = await draftWith(app, provider, '#generate-btn', 'Draft one.');
    assert.equal(await app.isShown('#regenerate-btn'), true);
    assert.equal(await app.isShown('#version-nav'), false, 'one draft has nothing to step to');

    // A tone chosen since does not change what Regenerate asks for
    await app.click('.tone-btn[data-tone="direct"]');
    bodies.push(...(await draftWith(app, provider, '#regenerate-btn', 'Draft two.')));
    assert.equal(await app.attr('.tone-btn[data-tone="friendly"]', 'aria-checked'), 'true');
    bodies.push(...(await draftWith(app, provider, '#regenerate-btn', 'Draft three.')));
    assert.equal(await app.text('#version-count'), '3/3');
    assert.equal(await app.isEnabled('#version-next'), false);
    assert.equal(bodies.length, 3);
    assert.ok(bodies.every((body) => body === bodies[0]), 'the same request each time');
    await app.screenshot('drafts-versions-light');

    // Back and forth, with an edit kept on the draft it was made on
    await app.click('#version-prev');
    assert.equal(await app.text('#version-count'), '2/3');
    assert.equal(await app.value('#prompt-output'), 'Draft two.');
    await app.type('#prompt-output', ' Edited.', { clear: false });
    await app.click('#version-prev');
    assert.equal(await app.value('#prompt-output'), 'Draft one.');
    assert.equal(await app.isEnabled('#version-prev'), false);
    // the arrows are buttons: the keyboard reaches them
    const next = await app.find('#version-next');
    await app.driver.executeScript("document.getElementById('version-next').focus()");
    await next.sendKeys(Key.ENTER);
    assert.equal(await app.text('#version-count'), '2/3');
    assert.equal(await app.value('#prompt-output'), 'Draft two. Edited.');
    assert.equal(await app.attr('#version-nav', 'aria-label'), 'Drafts of this input');
    assert.equal(await app.attr('#version-prev', 'aria-label'), 'Earlier draft');
    await app.click('#reset-btn');
    assert.equal(await app.value('#prompt-output'), 'Draft two.');
    assert.deepEqual(await app.audit(), []);

    // Editing the input starts a new set
    await app.type('#prompt-input', ' and bring the slides', { clear: false });
    assert.equal(await app.isShown('#version-nav'), false);
    assert.equal(await app.isShown('#regenerate-btn'), false);
    await draftWith(app, provider, '#generate-btn', 'Bringing the slides.');
    assert.equal(await app.isShown('#regenerate-btn'), true);
    assert.equal(await app.isShown('#version-nav'), false);

    // Every finished draft is in history once
    const { value: history } = await app.call('ListHistory', 20);
    assert.deepEqual(
      history.map((entry) => entry.outputText).sort(),
      ['Bringing the slides.', 'Draft one.', 'Draft three.', 'Draft two.'],
    );
  } finally {
    await app.close();
    data.remove();
  }
});
