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
  rillo_delete_persona: {
    description: 'Delete a named persona. Refuses deletion of the last persona.',
    inputSchema: {
      type: 'object',
      properties: { personaId: string('Persona id to delete') },
      required: ['personaId'],
      additionalProperties: false,
    },
  },
  rillo_generate: {
    description:
      "Draft text in the user's voice using Tessaly Rillo (personality, target type, tone, and chosen AI provider).",
    inputSchema: {
      type: 'object',
      properties: {
        targetId: string('Target type: email, social-post, thread-reply, or message-reply'),
        toneId: string('Tone: fingerprint (default); other tones are not available via MCP yet'),
        userInput: string('Prompt or conversation context to draft from'),
      },
      required: ['targetId', 'userInput'],
      additionalProperties: false,
    },
  },
  rillo_list_personas: {
    description: 'List named personas with active flag and readiness.',
    inputSchema: noArguments,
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
  rillo_rename_persona: {
    description: 'Rename a named persona (display name only; id is unchanged).',
    inputSchema: {
      type: 'object',
      properties: {
        personaId: string('Persona id to rename'),
        name: string('New display name (1-20 chars)'),
      },
      required: ['personaId', 'name'],
      additionalProperties: false,
    },
  },
  rillo_save_personality: {
    description:
      'Save a communication fingerprint (markdown). Optional name creates or targets a named persona (slot limits apply).',
    inputSchema: {
      type: 'object',
      properties: {
        content: string('Full markdown communication fingerprint'),
        name: string('Persona display name (1-20 chars). Creates a persona when new; enforces slot limits.'),
      },
      required: ['content'],
      additionalProperties: false,
    },
  },
  rillo_set_active_persona: {
    description: 'Switch the active named persona. Use rillo_list_personas for ids.',
    inputSchema: {
      type: 'object',
      properties: { personaId: string('Persona id from rillo_list_personas') },
      required: ['personaId'],
      additionalProperties: false,
    },
  },
  rillo_status: {
    description:
      'Check whether Tessaly Rillo is ready to generate (personality file and active AI provider).',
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

test('tools/list names all twelve tools in byte order with their schemas', async () => {
  const home = freshHome();
  const session = await connect(home);
  try {
    const { tools, nextCursor } = await session.client.listTools();
    assert.equal(nextCursor, undefined);
    const names = tools.map((tool) => tool.name);
    assert.equal(names.length, 12);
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
