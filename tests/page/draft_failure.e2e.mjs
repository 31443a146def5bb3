// A failed draft in the real window keeps the last good one and shows the
// way forward in the Output panel; Reset can be undone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

test('a failed draft keeps the last good one, with Retry and the way to its fix; Reset can be undone', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, theme: 'dark' });
  try {
    await app.waitForProviderReady(12000);
    await provider.reset();
    await app.type('#prompt-input', 'Thank Ana for the notes');
    await provider.script([{ method: 'POST', status: 200, body: { choices: [{ message: { role: 'assistant', content: 'Thanks, Ana!' } }] } }]);
    await app.click('#generate-btn');
    await app.waitForText('#output-success', 'Copied to clipboard.', 15000);
    assert.equal(await app.value('#prompt-output'), 'Thanks, Ana!');

    // A refused key: the draft stays, the failure is in the Output panel
    await provider.script([{ method: 'POST', status: 401, body: { error: { message: 'Incorrect API key provided.' } } }]);
    await app.click('#generate-btn');
    await app.waitForText('#draft-failure-text', 'OpenAI API rejected the API key. Update it in Settings → AI model.', 15000);
    assert.equal(await app.value('#prompt-output'), 'Thanks, Ana!');
    assert.equal(await app.attr('.panel-output', 'data-state'), 'failed');
    assert.equal(await app.isShown('#retry-btn'), true);
    assert.equal(await app.text('#draft-fix-btn'), 'Open AI model settings');
    assert.equal(await app.isEnabled('#copy-btn'), true);
    await app.screenshot('keep-workspace-failed-key-dark');

    // The fix button opens that view; on the way back the failure and draft are still there
    await app.click('#draft-fix-btn');
    await app.waitFor("return document.getElementById('settings-card')?.dataset.view === 'ai-model'", 'the AI model view');
    await app.find('#settings-api-key');
    await app.click('#settings-back');
    await app.click('#settings-back');
    await app.waitForText('#draft-failure-text', 'OpenAI API rejected the API key. Update it in Settings → AI model.');
    assert.equal(await app.value('#prompt-output'), 'Thanks, Ana!');

    // A rate limit has no fix in Settings: Retry only
    await provider.reset();
    await app.driver.executeScript("window.dispatchEvent(new Event('online'))");
    await app.waitForProviderReady(5000);
    await provider.script([{ method: 'POST', status: 429, body: { error: { message: 'Rate limit reached for requests' } } }]);
    await app.click('#retry-btn');
    await app.waitForText('#draft-failure-text', 'OpenAI API rate limit reached. Wait a moment and try again.', 15000);
    assert.equal(await app.isShown('#draft-fix-btn'), false);
    assert.equal(await app.value('#prompt-output'), 'Thanks, Ana!');

    // Retry drafts the same request again; success clears the failure
    await provider.script([{ method: 'POST', status: 200, body: { choices: [{ message: { role: 'assistant', content: 'Thank you, Ana.' } }] } }]);
    await app.click('#retry-btn');
    await app.waitFor("return document.getElementById('prompt-output').value === 'Thank you, Ana.'", 'the retried draft', 15000);
    assert.equal(await app.isShown('#draft-failure'), false);
    // (the server's record starts at the last reset: the rate-limited try and this one)
    const sent = (await provider.requests()).filter((r) => r.path.includes('chat/completions')).map((r) => r.body);
    assert.equal(sent.length, 2);
    assert.ok(sent.every((body) => body.includes('Thank Ana for the notes')));

    // Reset, then Undo (the button) and Ctrl+Z (the key) bring the edit back
    await app.type('#prompt-output', ' See you soon.', { clear: false });
    await app.click('#reset-btn');
    assert.equal(await app.value('#prompt-output'), 'Thank you, Ana.');
    assert.equal(await app.isShown('#undo-reset-btn'), true);
    await app.screenshot('keep-workspace-undo-dark');
    await app.click('#undo-reset-btn');
    assert.equal(await app.value('#prompt-output'), 'Thank you, Ana. See you soon.');
    assert.equal(await app.isShown('#undo-reset-btn'), false);
    await app.click('#reset-btn');
    assert.equal(await app.value('#prompt-output'), 'Thank you, Ana.');
    await (await app.find('#prompt-output')).sendKeys(Key.chord(Key.CONTROL, 'z'));
    assert.equal(await app.value('#prompt-output'), 'Thank you, Ana. See you soon.');
  } finally {
    await app.close();
    data.remove();
  }
});
