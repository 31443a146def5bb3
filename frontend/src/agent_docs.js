// What the agent access view documents about the MCP server program.

export const QUICK_START = [
  'Copy the MCP config into your agent app and restart it.',
  'Call rillo_status to see if Rillo is ready.',
  'If needed: rillo_save_personality, then rillo_configure_provider (or use the GUI once).',
  'No fingerprint yet? Configure a provider, then call rillo_learn_fingerprint with messages the user wrote; review the proposal, then call it again with apply: true.',
  'Manage named personas with rillo_list_personas, rillo_set_active_persona, rillo_save_personality with name, rillo_rename_persona, and rillo_delete_persona.',
  'Call rillo_generate with targetId, userInput, and optional toneId.',
];

export const MCP_TOOLS = [
  {
    name: 'rillo_status',
    summary: 'Check readiness (fingerprint + active provider). Call this first when debugging.',
    params: [],
    returns: 'personalityReady, providerReady, activePersonaId, activePersonaName, activeProvider, activeModel, detail',
  },
  {
    name: 'rillo_list_providers',
    summary: 'List supported AI providers and models (no API keys).',
    params: [],
    returns: 'Array of id, name, defaultModel, models',
  },
  {
    name: 'rillo_list_targets',
    summary: 'List output types for drafting.',
    params: [],
    returns: 'Array of id, label, description (email, social-post, thread-reply, message-reply)',
  },
  {
    name: 'rillo_list_tones',
    summary: 'List tone options available via MCP (active tones only; coming soon excluded).',
    params: [],
    returns: 'Array of id, label',
  },
  {
    name: 'rillo_save_personality',
    summary: 'Save or replace a communication fingerprint (markdown).',
    params: [
      'content — full markdown fingerprint',
      'name — optional persona display name (creates or targets a named persona)',
    ],
    returns: 'saved, personaId, persona, path',
  },
  {
    name: 'rillo_learn_fingerprint',
    summary:
      'Propose a fingerprint from messages the user wrote: measured locally, then written by the active provider, which receives the messages (most recent first, up to 60 KB) without quoted replies or signatures. The messages are never stored.',
    params: [
      'samples — array of strings; each one message, or several separated by a line holding only ---',
      'personaName — optional; the persona apply saves to (default the active one)',
      'apply — optional; true also saves the proposal as with rillo_save_personality (default false)',
    ],
    returns: 'fingerprint, noticed, messages, words, sentences, capNote (when older messages were left out), saved; with apply also personaId, persona, path',
  },
  {
    name: 'rillo_list_personas',
    summary: 'List named personas with active and readiness flags.',
    params: [],
    returns: 'personas[] with id, name, active, ready',
  },
  {
    name: 'rillo_set_active_persona',
    summary: 'Switch the active named persona.',
    params: ['personaId — from rillo_list_personas'],
    returns: 'activePersonaId, activePersonaName, personalityReady',
  },
  {
    name: 'rillo_delete_persona',
    summary: 'Delete a named persona (refuses the last persona).',
    params: ['personaId'],
    returns: 'deleted, activePersonaId, activePersonaName',
  },
  {
    name: 'rillo_rename_persona',
    summary: 'Rename a persona display name (id unchanged).',
    params: ['personaId', 'name'],
    returns: 'renamed, personaId, persona',
  },
  {
    name: 'rillo_configure_provider',
    summary: 'Store API key and model for a provider. Sets active provider by default.',
    params: [
      'providerId — e.g. openai, anthropic',
      'apiKey — stored locally, never returned',
      'model — optional; provider default if omitted',
      'setActive — optional; default true',
    ],
    returns: 'activeProvider, activeModel, message',
  },
  {
    name: 'rillo_set_active_provider',
    summary: 'Switch active provider when that provider already has a saved API key.',
    params: ['providerId'],
    returns: 'activeProvider, activeModel, message',
  },
  {
    name: 'rillo_generate',
    summary: 'Draft text using the active persona, target format, tone, and configured AI provider.',
    params: [
      'targetId — from rillo_list_targets',
      'userInput — context or notes to draft from',
      'toneId — optional; fingerprint only (default)',
    ],
    returns: 'Plain-text draft',
  },
];

export const NOTES = [
  'Rillo uses the provider and API key in Settings (or set via MCP), not your agent’s built-in model.',
  'API keys are never returned by MCP tools.',
  'The GUI does not need to stay open while agents use Rillo.',
];
