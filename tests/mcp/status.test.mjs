// rillo_status: fingerprint readiness and the active provider's connection
// test, against the local provider server.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { call, callJSON, connect, freshHome, startProviderServer } from './support.mjs';

const missing = 'Fingerprint missing — add one in Tessaly Rillo Settings or rillo_save_personality.';
const stillDefault =
  'Fingerprint template still default — edit placeholders in Tessaly Rillo Settings or rillo_save_personality.';

// The one default template, as the fingerprint store writes it.
function defaultTemplate() {
  const source = fileURLToPath(new URL('../../src/core/personality/profile.cpp', import.meta.url));
  const match = /kDefaultTemplate =\s*R"\(([\s\S]*?)\)";/.exec(fs.readFileSync(source, 'utf8'));
  assert.ok(match, 'the default template is no longer where this test looks for it');
  return match[1];
}

let providers;
before(async () => {
  providers = await startProviderServer();
});
after(async () => {
  await providers.stop();
});

async function withServer(body) {
  const home = freshHome();
  const session = await connect(home, providers.env);
  try {
    await body(session.client, home);
  } finally {
    await session.close();
    home.cleanup();
  }
  assert.equal(session.stderr, '');
}

const status = async (client) => callJSON(client, 'rillo_status');
const pings = async (key) =>
  (await providers.requests()).filter((r) => r.method === 'GET' && JSON.stringify(r.headers).includes(key));

test('a fresh folder has no persona and the fingerprint-missing detail', async () => {
  await withServer(async (client) => {
    const { text, isError } = await call(client, 'rillo_status');
    assert.equal(isError, false);
    const answer = JSON.parse(text);
    assert.deepEqual(Object.keys(answer), [
      'personalityReady',
      'providerReady',
      'activePersonaId',
      'activePersonaName',
      'activeProvider',
      'activeModel',
      'detail',
    ]);
    const openai = (await callJSON(client, 'rillo_list_providers')).find((p) => p.id === 'openai');
    assert.deepEqual(answer, {
      personalityReady: false,
      providerReady: false,
      activePersonaId: '',
      activePersonaName: '',
      activeProvider: 'openai',
      activeModel: openai.defaultModel,
      detail: missing,
    });
  });
});

test('a ready fingerprint shows the provider check’s detail', async () => {
  await withServer(async (client) => {
    await callJSON(client, 'rillo_save_personality', { content: 'Short sentences. Warm.', name: 'Work' });
    let answer = await status(client);
    assert.equal(answer.personalityReady, true);
    assert.equal(answer.activePersonaId, 'work');
    assert.equal(answer.activePersonaName, 'Work');
    assert.equal(answer.providerReady, false);
    assert.equal(answer.detail, 'Add your OpenAI API key in Settings → AI model');

    await callJSON(client, 'rillo_configure_provider', { providerId: 'anthropic', apiKey: 'sk-test-status-ok' });
    answer = await status(client);
    assert.equal(answer.providerReady, true);
    assert.equal(answer.activeProvider, 'anthropic');
    assert.equal(answer.detail, '');
    assert.equal((await pings('sk-test-status-ok')).length, 1);

    await providers.script({ status: 401, body: { error: { type: 'authentication_error', message: 'invalid api key' } } });
    answer = await status(client);
    assert.equal(answer.providerReady, false);
    assert.equal(answer.detail, 'Anthropic API rejected the API key. Update it in Settings → AI model.');

    // A provider that quotes the key back: the detail hides it.
    await providers.script({ status: 400, body: { error: { message: 'Key sk-test-status-ok may not list models' } } });
    answer = await status(client);
    assert.equal(answer.providerReady, false);
    assert.match(answer.detail, /\[API key hidden\] may not list models/);
    assert.equal(JSON.stringify(answer).includes('sk-test-status-ok'), false);
  });
});

test('a fingerprint problem hides the provider detail, though the provider is still checked', async () => {
  await withServer(async (client, home) => {
    await callJSON(client, 'rillo_save_personality', { content: 'draft' });
    fs.writeFileSync(path.join(home.dataDir, 'personas', 'personal.md'), `\n${defaultTemplate()}\n\n`);
    await callJSON(client, 'rillo_configure_provider', { providerId: 'xai', apiKey: 'sk-test-status-hidden' });
    const answer = await status(client);
    assert.deepEqual(
      [answer.personalityReady, answer.providerReady, answer.activePersonaId, answer.detail],
      [false, true, 'personal', stillDefault],
    );
    assert.equal((await pings('sk-test-status-hidden')).length, 1);

    fs.writeFileSync(path.join(home.dataDir, 'personas', 'personal.md'), ' \n\t\n');
    assert.equal((await status(client)).detail, missing);
  });
});

test('an active persona that cannot be used is reported, and the provider still checked', async () => {
  await withServer(async (client, home) => {
    await callJSON(client, 'rillo_configure_provider', { providerId: 'xai', apiKey: 'sk-test-status-bad-persona' });
    const config = JSON.parse(fs.readFileSync(path.join(home.dataDir, 'config.json'), 'utf8'));
    // An edited config.json: an id that would leave the personas folder.
    config.personas = [{ id: '../outside', name: 'Outside' }];
    config.activePersonaId = '../outside';
    fs.writeFileSync(path.join(home.dataDir, 'config.json'), JSON.stringify(config));
    const { text, isError } = await call(client, 'rillo_status');
    assert.equal(isError, false, text);
    const answer = JSON.parse(text);
    assert.deepEqual(
      [answer.personalityReady, answer.providerReady, answer.activePersonaId, answer.activePersonaName],
      [false, true, '../outside', 'Outside'],
    );
    assert.equal(
      answer.detail,
      'The active persona "Outside" cannot be used: persona id "../outside" cannot name a fingerprint file. ' +
        'Choose another with rillo_set_active_persona or in Tessaly Rillo Settings.',
    );
    assert.equal((await pings('sk-test-status-bad-persona')).length, 1);
  });
});

test('an unreadable configuration is answered with the store’s message', async () => {
  await withServer(async (client, home) => {
    await callJSON(client, 'rillo_list_tones');
    fs.mkdirSync(home.dataDir, { recursive: true });
    fs.writeFileSync(path.join(home.dataDir, 'config.json'), '{"providers": 3}');
    const { text, isError } = await call(client, 'rillo_status');
    assert.equal(isError, true);
    assert.match(text, /^invalid JSON: .*providers/);
  });
});
