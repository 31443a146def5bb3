// The tools list: every tool once, in byte order of names, with its
// description and the input schema derived from its argument record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect, freshHome } from './support.mjs';

const noArguments = { type: 'object', properties: {}, additionalProperties: false };
const string = (description) => ({ type: 'string', description });

const expected = {
  rillo_configure_provider: {
    description:
      'Save API key and model for a provider. By default sets it as the active provider. API keys are stored locally and never returned.',
    inputSchema: {
      type: 'object',
      properties: {
        providerId: string('Provider id from rillo_list_providers (e.g. openai, anthropic)'),
        apiKey: string('API key for this provider (stored locally, not returned)'),
        model: string('Model id; defaults to provider default if omitted'),
        setActive: { type: 'boolean', description: 'Set as active provider (default true)' },
      },
      required: ['providerId', 'apiKey'],
      additionalProperties: false,
    },
  },
  rillo_list_providers: {
    description:
      'List supported AI providers and models (no API keys). Use rillo_configure_provider to save credentials.',
    inputSchema: noArguments,
  },
  rillo_list_targets: {
    description:
      'List active Tessaly Rillo target types (email, social post, thread reply, message reply).',
    inputSchema: noArguments,
  },
  rillo_list_tones: {
    description: 'List Tessaly Rillo tone options for rillo_generate.',
    inputSchema: noArguments,
  },
  rillo_set_active_provider: {
    description:
      'Switch the active AI provider without changing stored API keys. Provider must already be configured.',
    inputSchema: {
      type: 'object',
      properties: { providerId: string('Provider id to activate') },
      required: ['providerId'],
      additionalProperties: false,
    },
  },
};

test('tools/list names every tool in byte order with its schema', async () => {
  const home = freshHome();
  const session = await connect(home);
  try {
    const { tools, nextCursor } = await session.client.listTools();
    assert.equal(nextCursor, undefined);
    const names = tools.map((tool) => tool.name);
    assert.deepEqual(names, Object.keys(expected).sort());
    assert.deepEqual([...names].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))), names);
    for (const tool of tools) {
      // Exactly these members: no title, annotations or output schema.
      assert.deepEqual(tool, { name: tool.name, ...expected[tool.name] }, tool.name);
      assert.deepEqual(Object.keys(tool.inputSchema.properties), Object.keys(expected[tool.name].inputSchema.properties));
    }
  } finally {
    await session.close();
    home.cleanup();
  }
});
