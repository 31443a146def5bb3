// The AI model screen with a model server of the user's own: the local
// provider test server plays it (no key, its own model list, drafts).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

const refused =
  'This endpoint is not usable: give an https:// address, or http:// to 127.0.0.1, ::1 or localhost.';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

const sentAuthorization = (request) => 'authorization' in request.headers;
// The custom server is asked without a key; only the catalogue provider's
// status checks (key sk-test-page) carry one.
const keyedOtherwise = async () =>
  (await provider.requests()).filter((r) => sentAuthorization(r) && r.headers.authorization !== 'Bearer sk-test-page');
const listings = async () => (await provider.requests()).filter((r) => r.path === '/v1/models' && !sentAuthorization(r));

test('a local server: endpoint, model list, connection test, drafting', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  // Every catalogue provider's variable points at the test server; the custom
  // provider has none, so its saved endpoint is what counts.
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.click('#settings-btn');
    await app.click('#settings-row-ai-model');

    // The variable wins over the field for a catalogue provider, and the screen says so
    await app.waitForText(
      '#settings-endpoint-variable',
      'TESSALY_RILLO_OPENAI_BASE_URL is set on this computer, so its address is used instead of this endpoint.',
    );

    await app.select('#settings-provider', 'custom');
    await app.waitFor("return document.getElementById('settings-model').tagName === 'INPUT'", 'a free model field');
    assert.equal(await app.attr('#ai-advanced', 'open'), 'true', 'the endpoint is in view for a custom server');
    assert.equal(await app.isShown('#settings-endpoint-variable'), false);

    // The address is checked as it is typed
    await app.type('#settings-endpoint', 'http://10.0.0.5:8080/v1');
    await app.waitForText('#settings-endpoint-problem', refused);
    await app.type('#settings-endpoint', `${provider.origin}/v1`);
    await app.waitFor("return document.getElementById('settings-endpoint-problem').hidden", 'the sentence gone');

    // The server's own list is offered; free text stays allowed
    await app.click('#ai-list-models');
    await app.waitForText('#settings-model-note', '2 models listed.');
    const listed = await app.driver.executeScript(
      "return [...document.querySelectorAll('#settings-model-list option')].map((o) => o.value)",
    );
    assert.deepEqual(listed, ['local-small', 'local-large']);
    assert.equal((await listings()).length, 1);
    await app.type('#settings-model', 'local-large');
    assert.deepEqual(await app.audit(), [], 'the advanced part passes the accessibility audit');

    // Test connection runs the check on the settings on screen, before saving
    await app.click('#ai-test');
    await app.waitForText('#ai-test-result', 'Custom (OpenAI-compatible) API is reachable');
    assert.equal((await listings()).length, 2);
    assert.deepEqual(await keyedOtherwise(), [], 'no key, no Authorization header');
    await provider.script({ status: 503, body: { error: { message: 'model is loading' } } });
    await app.click('#ai-test');
    await app.waitForText('#ai-test-result', 'Custom (OpenAI-compatible) API: model is loading');
    await provider.script({ status: 401, body: { error: { message: 'Invalid API key' } } });
    await app.click('#ai-list-models');
    // No key was sent: the server asks for one, rather than refusing one
    await app.waitForText('#settings-model-note', `The server at ${provider.origin}/v1 asks for an API key.`);
    assert.match(await app.attr('#settings-model-note', 'class'), /message-error/);
    assert.equal(data.readConfig().providers.custom, undefined, 'nothing saved by testing');

    // Saved without a key; drafts go to the local server
    await app.click('#ai-save');
    await app.waitForText('#app-status', 'Custom (OpenAI-compatible) · local-large');
    const stored = data.readConfig();
    assert.equal(stored.activeProvider, 'custom');
    assert.equal(stored.providers.custom.baseUrl, `${provider.origin}/v1`);
    assert.equal(stored.providers.custom.model, 'local-large');
    assert.equal(stored.providers.openai.baseUrl, undefined, 'an endpoint is stored only once set');
    assert.equal(await app.text('#input-hint'), '', 'no key is asked for');

    await app.waitForProviderReady(12000);
    await app.type('#prompt-input', 'Lunch on Friday?');
    await app.click('#generate-btn');
    await app.waitForText('#output-success', 'Copied to clipboard.', 15000);
    const draft = (await provider.requests()).filter((r) => r.path === '/v1/chat/completions').at(-1);
    assert.ok(draft, 'the draft went to the saved endpoint');
    assert.equal(sentAuthorization(draft), false);
    assert.equal(JSON.parse(draft.body).model, 'local-large');
  } finally {
    await app.close();
    data.remove();
  }
});
