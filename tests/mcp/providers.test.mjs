// The provider tools: listing the catalogue and tones, storing credentials,
// switching the active provider. No answer ever holds a key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { call, callJSON, connect, freshHome } from './support.mjs';

const catalogueIds = ['openai', 'anthropic', 'xai', 'google', 'kimi', 'qwen', 'deepseek', 'custom'];
const savedMessage = 'Provider credentials saved locally. API key is not returned.';

async function withServer(body) {
  const home = freshHome();
  const session = await connect(home);
  const texts = [];
  const client = {
    call: async (name, args) => {
      const answer = await call(session.client, name, args);
      texts.push(answer.text);
      return answer;
    },
    json: async (name, args) => {
      const answer = await client.call(name, args);
      assert.equal(answer.isError, false, answer.text);
      return JSON.parse(answer.text);
    },
  };
  try {
    await body(client, home);
  } finally {
    await session.close();
    home.cleanup();
  }
  return { texts, stderr: session.stderr };
}

test('the targets, tones and catalogue are listed as they stand', async () => {
  await withServer(async (client) => {
    const targets = await client.call('rillo_list_targets');
    assert.equal(
      targets.text,
      JSON.stringify(
        [
          { id: 'email', label: 'Email', description: 'Full email with greeting and sign-off' },
          { id: 'social-post', label: 'Social post', description: 'Standalone posts for social feeds' },
          { id: 'thread-reply', label: 'Thread', description: 'Replies in longer conversations' },
          { id: 'message-reply', label: 'Message', description: 'Brief replies for chat and DMs' },
        ],
        null,
        2,
      ),
    );
    const tones = await client.call('rillo_list_tones');
    assert.equal(
      tones.text,
      JSON.stringify(
        [
          { id: 'fingerprint', label: 'Match fingerprint (default)' },
          { id: 'professional', label: 'Professional' },
          { id: 'friendly', label: 'Friendly' },
          { id: 'direct', label: 'Direct' },
        ],
        null,
        2,
      ),
    );
    const providers = await client.json('rillo_list_providers');
    assert.deepEqual(
      providers.map((p) => p.id),
      catalogueIds,
    );
    for (const provider of providers) {
      assert.deepEqual(Object.keys(provider), ['id', 'name', 'defaultModel', 'models']);
      // A server of the user's own names its models itself.
      if (provider.id === 'custom') assert.deepEqual([provider.defaultModel, provider.models], ['', []]);
      else assert.ok(provider.models.some((m) => m.id === provider.defaultModel), provider.id);
      for (const model of provider.models) {
        assert.deepEqual(Object.keys(model), ['id', 'label']);
      }
    }
  });
});

test('configure_provider stores key and model and by default activates the provider', async () => {
  const secrets = ['sk-test-anthropic-1', 'sk-test-xai-2', 'sk-test-google-3'];
  const { texts, stderr } = await withServer(async (client) => {
    const providers = await client.json('rillo_list_providers');
    const row = (id) => providers.find((p) => p.id === id);
    const anthropic = row('anthropic');
    const otherModel = anthropic.models.find((m) => m.id !== anthropic.defaultModel).id;

    assert.deepEqual(
      await client.json('rillo_configure_provider', {
        providerId: 'anthropic',
        apiKey: `  ${secrets[0]}\n`,
        model: ` ${otherModel} `,
      }),
      { activeProvider: 'anthropic', activeModel: otherModel, message: savedMessage },
    );
    // A model the provider does not serve is refused, naming the ones it does;
    // nothing changes.
    const refused = await client.call('rillo_configure_provider', {
      providerId: 'anthropic',
      apiKey: secrets[0],
      model: 'no-such-model',
    });
    assert.equal(refused.isError, true);
    assert.equal(
      refused.text,
      `Anthropic does not offer the model "no-such-model". Choose one of: ${anthropic.models
        .map((m) => m.id)
        .join(', ')}, or set an endpoint that serves it.`,
    );
    const kept = await client.json('rillo_set_active_provider', { providerId: 'anthropic' });
    assert.equal(kept.activeModel, otherModel);
    // Without a model the default replaces the stored one.
    const args = { providerId: 'anthropic', apiKey: secrets[0] };
    assert.deepEqual(await client.json('rillo_configure_provider', args), {
      activeProvider: 'anthropic',
      activeModel: anthropic.defaultModel,
      message: savedMessage,
    });
    // setActive false: stored, but the answer describes the provider already active.
    assert.deepEqual(
      await client.json('rillo_configure_provider', {
        providerId: ' xai ',
        apiKey: secrets[1],
        setActive: false,
      }),
      { activeProvider: 'anthropic', activeModel: anthropic.defaultModel, message: savedMessage },
    );
    assert.deepEqual(await client.json('rillo_set_active_provider', { providerId: 'xai' }), {
      activeProvider: 'xai',
      activeModel: row('xai').defaultModel,
      message: 'Active provider updated.',
    });
    await client.json('rillo_configure_provider', {
      providerId: 'google',
      apiKey: secrets[2],
      setActive: true,
    });
  });
  for (const text of [...texts, stderr]) {
    for (const secret of secrets) {
      assert.equal(text.includes(secret), false, `an answer holds a key: ${text}`);
    }
  }
});

test('provider tools answer their own messages and change nothing on failure', async () => {
  await withServer(async (client, home) => {
    const cases = [
      [
        'rillo_configure_provider',
        { providerId: ' Nope ', apiKey: 'k' },
        'unknown providerId " Nope ". Call rillo_list_providers for valid values.',
      ],
      [
        'rillo_configure_provider',
        { providerId: 'OpenAI', apiKey: 'k' },
        'unknown providerId "OpenAI". Call rillo_list_providers for valid values.',
      ],
      ['rillo_configure_provider', { providerId: 'openai', apiKey: ' \t ' }, 'apiKey is required.'],
      [
        'rillo_set_active_provider',
        { providerId: 'bad"id' },
        'unknown providerId "bad\\"id". Call rillo_list_providers for valid values.',
      ],
      [
        'rillo_set_active_provider',
        { providerId: ' google ' },
        'Provider "google" has no API key. Call rillo_configure_provider first.',
      ],
    ];
    for (const [tool, args, message] of cases) {
      assert.deepEqual(await client.call(tool, args), { text: message, isError: true });
    }
    // The active provider is still the default one.
    const answer = await client.json('rillo_configure_provider', {
      providerId: 'qwen',
      apiKey: 'sk-test-qwen',
      setActive: false,
    });
    assert.equal(answer.activeProvider, 'openai');

    // A configuration that cannot be read is reported and left as it was.
    const file = path.join(home.dataDir, 'config.json');
    fs.writeFileSync(file, '{"activeProvider": ');
    assert.deepEqual(
      await client.call('rillo_configure_provider', { providerId: 'openai', apiKey: 'k' }),
      { text: 'Could not save provider settings.', isError: true },
    );
    assert.deepEqual(await client.call('rillo_set_active_provider', { providerId: 'qwen' }), {
      text: 'Could not read config.',
      isError: true,
    });
    assert.equal(fs.readFileSync(file, 'utf8'), '{"activeProvider": ');
  });
});

test('what one server process stores, a fresh one reads', async () => {
  const home = freshHome();
  try {
    const first = await connect(home);
    await callJSON(first.client, 'rillo_configure_provider', {
      providerId: 'deepseek',
      apiKey: 'sk-test-deepseek',
      setActive: false,
    });
    await first.close();
    // The key is stored sealed, never in plain text.
    const stored = fs.readFileSync(path.join(home.dataDir, 'config.json'), 'utf8');
    assert.equal(stored.includes('sk-test-deepseek'), false);

    const second = await connect(home);
    const answer = await callJSON(second.client, 'rillo_set_active_provider', {
      providerId: 'deepseek',
    });
    assert.equal(answer.activeProvider, 'deepseek');
    await second.close();
  } finally {
    home.cleanup();
  }
});
