// The tools list: every tool once, in byte order of names, with its title,
// description, behaviour, the input schema derived from its argument record
// and, for tools that answer a record, the output schema derived from it; and
// those answers as structured content beside the text older clients read.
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
        apiKey: string('API key for this provider (stored locally, not returned); may be empty for custom'),
        model: string('Model id; defaults to provider default if omitted'),
        setActive: { type: 'boolean', description: 'Set as active provider (default true)' },
        baseUrl: string(
          "Endpoint replacing the provider's public API: https://, or http:// to this computer; required for custom, empty to go back to the public API",
        ),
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
        toneId: string("Tone: fingerprint (default, the fingerprint's own), professional, friendly or direct"),
        userInput: string('Prompt or conversation context to draft from'),
        previousDraft: string('To refine a draft: the draft as it stands (with instruction)'),
        instruction: string(
          'To refine a draft: what to change, for example "Shorter" or "Mention that Friday works" (at most 2,000 characters; with previousDraft)',
        ),
      },
      required: ['targetId', 'userInput'],
      additionalProperties: false,
    },
  },
  rillo_learn_fingerprint: {
    description:
      'Propose a communication fingerprint from messages the user wrote. Quoted replies, forwarded mail and signatures are removed; the rest is measured on this computer (length, greetings, sign-offs, punctuation, emoji) and the messages, most recent first up to 60 KB, are sent with the measurements to the active AI provider, which writes the proposal. Answers what was noticed and the proposal; with apply=true also saves it as the persona\'s fingerprint, as rillo_save_personality does. The samples are never stored.',
    inputSchema: {
      type: 'object',
      properties: {
        samples: {
          type: 'array',
          items: { type: 'string' },
          description:
            'Messages the user wrote themselves, as plain text: each string one message, or several separated by a line holding only ---',
        },
        personaName: string('Persona display name whose fingerprint apply saves; the active persona if omitted'),
        apply: {
          type: 'boolean',
          description: 'Also save the proposed fingerprint, as rillo_save_personality does (default false: only propose it)',
        },
      },
      required: ['samples'],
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

// Each row: title, readOnly, destructive, idempotent, openWorld.
const described = {
  rillo_configure_provider: ['Configure provider', false, true, true, false],
  rillo_delete_persona: ['Delete persona', false, true, true, false],
  rillo_generate: ["Draft in the user's voice", true, false, false, true],
  rillo_learn_fingerprint: ['Learn fingerprint from messages', false, true, false, true],
  rillo_list_personas: ['List personas', true, false, true, false],
  rillo_list_providers: ['List AI providers', true, false, true, false],
  rillo_list_targets: ['List target types', true, false, true, false],
  rillo_list_tones: ['List tones', true, false, true, false],
  rillo_rename_persona: ['Rename persona', false, false, true, false],
  rillo_save_personality: ['Save fingerprint', false, true, true, false],
  rillo_set_active_persona: ['Switch persona', false, false, true, false],
  rillo_set_active_provider: ['Switch provider', false, false, true, false],
  rillo_status: ['Check readiness', true, false, true, true],
};

const text = { type: 'string' };
const object = (properties) => ({ type: 'object', properties, required: Object.keys(properties) });
const list = (key, entry) => object({ [key]: { type: 'array', items: entry } });
const integer = { type: 'integer' };
const outputs = {
  rillo_generate: {
    type: 'object',
    properties: {
      text,
      voiceCheck: object({
        habits: integer,
        matched: integer,
        differences: { type: 'array', items: object({ habit: text, text, instruction: text }) },
      }),
    },
    required: ['text'],
  },
  rillo_list_targets: list('targets', object({ id: text, label: text, description: text })),
  rillo_list_tones: list('tones', object({ id: text, label: text })),
  rillo_list_providers: list(
    'providers',
    object({
      id: text,
      name: text,
      defaultModel: text,
      models: { type: 'array', items: object({ id: text, label: text }) },
    }),
  ),
  rillo_list_personas: list(
    'personas',
    object({ id: text, name: text, active: { type: 'boolean' }, ready: { type: 'boolean' } }),
  ),
  rillo_status: object({
    personalityReady: { type: 'boolean' },
    providerReady: { type: 'boolean' },
    activePersonaId: text,
    activePersonaName: text,
    activeProvider: text,
    activeModel: text,
    detail: text,
  }),
};

for (const [name, [title, readOnlyHint, destructiveHint, idempotentHint, openWorldHint]] of Object.entries(described)) {
  expected[name] = {
    title,
    ...expected[name],
    ...(outputs[name] ? { outputSchema: outputs[name] } : {}),
    annotations: { title, readOnlyHint, destructiveHint, idempotentHint, openWorldHint },
  };
}

test('tools/list names all thirteen tools in byte order with their schemas', async () => {
  const home = freshHome();
  const session = await connect(home);
  try {
    const { tools, nextCursor } = await session.client.listTools();
    assert.equal(nextCursor, undefined);
    const names = tools.map((tool) => tool.name);
    assert.equal(names.length, 13);
    assert.deepEqual(names, Object.keys(expected).sort());
    assert.deepEqual([...names].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))), names);
    for (const tool of tools) {
      // Exactly these members.
      assert.deepEqual(tool, { name: tool.name, ...expected[tool.name] }, tool.name);
      assert.deepEqual(Object.keys(tool.inputSchema.properties), Object.keys(expected[tool.name].inputSchema.properties));
    }
  } finally {
    await session.close();
    home.cleanup();
  }
});

test('tools that answer a record give it as structured content and keep the text', async () => {
  const home = freshHome();
  const session = await connect(home);
  // The key under which each list is structured; none for records.
  const wrapped = {
    rillo_list_targets: 'targets',
    rillo_list_tones: 'tones',
    rillo_list_providers: 'providers',
    rillo_list_personas: null,
    rillo_status: null,
  };
  try {
    // The client checks each answer against the listed output schema.
    await session.client.listTools();
    for (const [name, key] of Object.entries(wrapped)) {
      const result = await session.client.callTool({ name });
      assert.equal(result.content.length, 1, name);
      const shown = JSON.parse(result.content[0].text);
      assert.deepEqual(result.structuredContent, key ? { [key]: shown } : shown, name);
    }
    const failed = await session.client.callTool({ name: 'rillo_set_active_persona', arguments: { personaId: 'nobody' } });
    assert.equal(failed.isError, true);
    assert.equal(failed.structuredContent, undefined);
  } finally {
    await session.close();
    home.cleanup();
  }
});
