// rillo_configure_provider with an endpoint of the user's own: the local
// provider server plays a model server on this computer that needs no key.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { call, callJSON, connect, freshHome, startProviderServer } from './support.mjs';

const refusedAddress =
  'baseUrl: This endpoint is not usable: give an https:// address, or http:// to 127.0.0.1, ::1 or localhost.';

let providers;
before(async () => {
  providers = await startProviderServer();
});
after(async () => {
  await providers.stop();
});

test('a local server is configured through baseUrl, without a key', async () => {
  const home = freshHome();
  // No base-URL variables: requests go where the saved endpoint says.
  const session = await connect(home);
  const client = session.client;
  const stored = () => JSON.parse(fs.readFileSync(path.join(home.dataDir, 'config.json'), 'utf8'));
  try {
    const custom = (await callJSON(client, 'rillo_list_providers')).find((p) => p.id === 'custom');
    assert.deepEqual(custom, {
      id: 'custom',
      name: 'Custom (OpenAI-compatible)',
      defaultModel: '',
      models: [],
    });

    const refusals = [
      [{ providerId: 'custom', apiKey: '' }, 'baseUrl is required for "custom".'],
      [{ providerId: 'custom', apiKey: '', baseUrl: '  ' }, 'baseUrl is required for "custom".'],
      [{ providerId: 'custom', apiKey: '', baseUrl: 'http://10.0.0.5:8080/v1' }, refusedAddress],
      [{ providerId: 'openai', apiKey: 'sk-1', baseUrl: 'ftp://127.0.0.1/v1' }, refusedAddress],
      // Read up to the NUL, requests would go to another path.
      [{ providerId: 'custom', apiKey: '', baseUrl: `${providers.origin}/v1\u0000/other` }, refusedAddress],
      [{ providerId: 'openai', apiKey: '', baseUrl: providers.origin }, 'apiKey is required.'],
    ];
    for (const [args, message] of refusals) {
      assert.deepEqual(await call(client, 'rillo_configure_provider', args), {
        text: message,
        isError: true,
      });
    }
    // Nothing was stored by the refused calls.
    assert.equal('custom' in stored().providers, false);

    const saved = await callJSON(client, 'rillo_configure_provider', {
      providerId: 'custom',
      apiKey: '',
      model: 'local-small',
      baseUrl: `${providers.origin}/v1/`,
    });
    assert.deepEqual(saved, {
      activeProvider: 'custom',
      activeModel: 'local-small',
      message: 'Provider credentials saved locally. API key is not returned.',
    });
    assert.equal(stored().providers.custom.baseUrl, `${providers.origin}/v1`);

    const status = await callJSON(client, 'rillo_status');
    assert.equal(status.providerReady, true);
    assert.equal(status.activeProvider, 'custom');
    const [ping] = (await providers.requests()).slice(-1);
    assert.equal(ping.path, '/v1/models');
    assert.equal(JSON.stringify(ping.headers).toLowerCase().includes('authorization'), false);

    // A public provider at a gateway keeps its key, and clearing baseUrl
    // takes the key out of config.json again.
    await callJSON(client, 'rillo_configure_provider', {
      providerId: 'openai',
      apiKey: 'sk-gateway',
      baseUrl: `${providers.origin}/v1`,
    });
    assert.equal((await callJSON(client, 'rillo_status')).providerReady, true);
    const [gatewayPing] = (await providers.requests()).slice(-1);
    assert.equal(gatewayPing.path, '/v1/models');
    assert.ok(JSON.stringify(gatewayPing.headers).includes('Bearer sk-gateway'));
    await callJSON(client, 'rillo_configure_provider', {
      providerId: 'openai',
      apiKey: 'sk-gateway',
      baseUrl: '',
    });
    assert.equal('baseUrl' in stored().providers.openai, false);
    assert.equal(stored().providers.custom.baseUrl, `${providers.origin}/v1`);

    // The saved endpoint is enough for the next configuration of custom.
    const again = await callJSON(client, 'rillo_configure_provider', {
      providerId: 'custom',
      apiKey: '',
      model: 'local-large',
    });
    assert.equal(again.activeModel, 'local-large');
  } finally {
    await session.close();
    home.cleanup();
  }
  assert.equal(session.stderr, '');
});
