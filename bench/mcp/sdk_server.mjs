// The comparison point for tessaly-rillo-mcp: the same thirteen tools, with the
// same argument records, served by the official TypeScript SDK on Node.
// Handlers are trivial; only start-up and listing are measured.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer(
  { name: 'tessaly-rillo', version: '0.3.8' },
  { capabilities: { logging: {} } },
);
const answer = (text) => async () => ({ content: [{ type: 'text', text }] });

const tools = [
  ['rillo_generate', 'Draft text in the user’s voice.', {
    targetId: z.string().describe('Target type: email, social-post, thread-reply, or message-reply'),
    toneId: z.string().optional().describe('Tone: fingerprint (default); other tones are not available via MCP yet'),
    userInput: z.string().describe('Prompt or conversation context to draft from'),
  }],
  ['rillo_list_targets', 'List active target types.', undefined],
  ['rillo_list_tones', 'List tone options for rillo_generate.', undefined],
  ['rillo_status', 'Check whether drafting is ready.', undefined],
  ['rillo_list_providers', 'List supported AI providers and models.', undefined],
  ['rillo_save_personality', 'Save a communication fingerprint (markdown).', {
    content: z.string().describe('Full markdown communication fingerprint'),
    name: z.string().optional().describe('Persona display name (1-20 chars).'),
  }],
  ['rillo_learn_fingerprint', 'Propose a fingerprint from messages the user wrote.', {
    samples: z.array(z.string()).describe('Messages the user wrote themselves, as plain text'),
    personaName: z.string().optional().describe('Persona display name whose fingerprint apply saves'),
    apply: z.boolean().optional().describe('Also save the proposed fingerprint (default false)'),
  }],
  ['rillo_list_personas', 'List named personas.', undefined],
  ['rillo_set_active_persona', 'Switch the active named persona.', {
    personaId: z.string().describe('Persona id from rillo_list_personas'),
  }],
  ['rillo_delete_persona', 'Delete a named persona.', {
    personaId: z.string().describe('Persona id to delete'),
  }],
  ['rillo_rename_persona', 'Rename a named persona.', {
    personaId: z.string().describe('Persona id to rename'),
    name: z.string().describe('New display name (1-20 chars)'),
  }],
  ['rillo_configure_provider', 'Save API key and model for a provider.', {
    providerId: z.string().describe('Provider id from rillo_list_providers (e.g. openai, anthropic)'),
    apiKey: z.string().describe('API key for this provider (stored locally, not returned)'),
    model: z.string().optional().describe('Model id; defaults to provider default if omitted'),
    setActive: z.boolean().optional().describe('Set as active provider (default true)'),
  }],
  ['rillo_set_active_provider', 'Switch the active AI provider.', {
    providerId: z.string().describe('Provider id to activate'),
  }],
];
for (const [name, description, inputSchema] of tools) {
  server.registerTool(name, inputSchema ? { description, inputSchema } : { description }, answer(name));
}

await server.connect(new StdioServerTransport());
