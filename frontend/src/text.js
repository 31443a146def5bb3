// Text rules of the page, free of the DOM so they can be tested directly.

const ESCAPES = { '&': '&amp;', '"': '&quot;', '<': '&lt;', '>': '&gt;' };

// Everything that comes from the configuration, the native side or the user
// passes through here before it is written into markup.
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&"<>]/g, (ch) => ESCAPES[ch]);
}

export function isBlank(value) {
  return String(value ?? '').trim() === '';
}

// Unicode code points, as persona names are limited by.
export function codePointLength(value) {
  return [...String(value ?? '')].length;
}

export function firstCodePoints(value, limit) {
  const points = [...String(value ?? '')];
  return points.length > limit ? points.slice(0, limit).join('') : String(value ?? '');
}

// The plain rule (settings and wizard): the message as it is, or the action's
// fallback when there is nothing to read.
export function plainMessage(failure, fallback) {
  const text = rawFailureText(failure);
  return isBlank(text) ? fallback : text;
}

// The failure's own text: itself, its message, or its error record's message.
export function rawFailureText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure == null || typeof failure !== 'object') return '';
  if (typeof failure.message === 'string') return failure.message;
  if (failure.error && typeof failure.error === 'object' && typeof failure.error.message === 'string') {
    return failure.error.message;
  }
  return '';
}

function nonEmptyString(value) {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : '';
}

// Provider answers sometimes arrive as a whole JSON document; the user only
// ever sees the message inside it.
function messageFromJsonText(text) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return '';
  }
  if (doc === null || typeof doc !== 'object') return '';
  if (doc.error && typeof doc.error === 'object' && !Array.isArray(doc.error)) {
    const nested = nonEmptyString(doc.error.message);
    if (nested) return nested;
  }
  return nonEmptyString(doc.message);
}

// The readable-message rule (workspace generation and copy, provider status).
export function readableMessage(failure, fallback) {
  const text = rawFailureText(failure).trim();
  if (text === '') return fallback;
  if (text.startsWith('{') || text.startsWith('[')) {
    return messageFromJsonText(text) || fallback;
  }
  return text;
}

// The seconds a failure asks to wait before trying again: its record's
// retryAfter, when the server said so; 0 when it did not.
export function retryAfterSeconds(failure) {
  const seconds = failure?.retryAfter;
  return Number.isSafeInteger(seconds) && seconds > 0 ? seconds : 0;
}

// A failure's kind, as the native side names it ("not-configured",
// "canceled", …); "" for what is not a failure record.
export function failureKind(failure) {
  return typeof failure?.kind === 'string' ? failure.kind : '';
}

// The Retry button while it waits: "Retry in 30 s", "Retry in 2:05".
export function retryLabel(secondsLeft) {
  if (secondsLeft <= 0) return 'Retry';
  if (secondsLeft < 60) return `Retry in ${secondsLeft} s`;
  const minutes = Math.floor(secondsLeft / 60);
  const seconds = String(secondsLeft % 60).padStart(2, '0');
  return `Retry in ${minutes}:${seconds}`;
}

export function personaDisplayName(name) {
  const trimmed = String(name ?? '').trim();
  return trimmed === '' ? 'Persona' : trimmed;
}

// The persona the workspace drafts with: the flagged one, else the first.
export function activePersona(personas) {
  if (!Array.isArray(personas) || personas.length === 0) return null;
  return personas.find((p) => p.active) ?? personas[0];
}

export function updateRequiredText(latestVersion) {
  const version = String(latestVersion ?? '').trim();
  const what = version === '' ? 'the latest version' : `v${version}`;
  return `Update required — install ${what} to continue generating. Use the download button in the footer.`;
}

// The workspace's hint line: what still stands between the user and a draft.
// `keyOptional`: the provider (a server of the user's own) works without a key.
export function hintLine({ updateRequired, latestVersion, personas, apiKey, keyOptional = false }) {
  const parts = [];
  if (updateRequired) parts.push(updateRequiredText(latestVersion));
  const persona = activePersona(personas);
  if (!persona) {
    parts.push('Create a persona in Settings → Communication fingerprint.');
  } else if (!persona.ready) {
    const name = personaDisplayName(persona.name).toLowerCase();
    parts.push(`Edit the default ${name} template in Settings → Communication fingerprint.`);
  }
  if (!keyOptional && isBlank(apiKey)) parts.push('Add an API key in Settings → AI model.');
  return parts.join(' ');
}

// Why Generate cannot run and what fixes it: { text, action: { label, view }
// or null }, or null when it can run (or a draft is being written). `view` is
// the Settings view that fixes it.
export function generateBlocker({
  busy,
  updateRequired,
  latestVersion,
  personas,
  provider,
  keyOptional,
  apiKey,
  baseUrl,
  status,
  checking,
}) {
  if (busy) return null;
  if (updateRequired) return { text: updateRequiredText(latestVersion), action: null };
  const persona = activePersona(personas);
  if (!persona) {
    return { text: 'No persona to write as yet.', action: { label: 'Create a persona', view: 'persona-list' } };
  }
  if (!persona.ready) {
    return {
      text: `The ${personaDisplayName(persona.name)} fingerprint is still the template.`,
      action: { label: 'Learn or edit the fingerprint', view: 'persona-editor' },
    };
  }
  if (keyOptional && isBlank(baseUrl)) {
    return { text: 'Your model server has no address yet.', action: { label: 'Set the address', view: 'ai-model' } };
  }
  if (!keyOptional && isBlank(apiKey)) {
    return { text: `No API key for ${provider} yet.`, action: { label: 'Add a key', view: 'ai-model' } };
  }
  if (status?.ok) return null;
  if (checking) return { text: String(status?.detail ?? ''), action: null };
  return { text: String(status?.detail ?? ''), action: { label: 'Open AI model settings', view: 'ai-model' } };
}

export function providerName(providers, providerId) {
  const entry = (providers ?? []).find((p) => p.id === providerId);
  return entry ? entry.name : String(providerId ?? '');
}

export function modelLabel(providers, providerId, modelId) {
  const entry = (providers ?? []).find((p) => p.id === providerId);
  const model = entry?.models?.find((m) => m.id === modelId);
  return model ? model.label : String(modelId ?? '');
}

// A provider's saved settings, or empty ones when the configuration has none.
export function savedProviderSettings(config, providerId) {
  const saved = config?.providers?.[providerId];
  return { apiKey: saved?.apiKey ?? '', model: saved?.model ?? '', baseUrl: saved?.baseUrl ?? '' };
}

// Model shown for a provider: its saved one, else the catalogue's default.
export function modelForProvider(config, providers, providerId) {
  const saved = savedProviderSettings(config, providerId).model;
  if (saved !== '') return saved;
  return (providers ?? []).find((p) => p.id === providerId)?.defaultModel ?? '';
}

// Status indicator: look, accessible name and tooltip.
export function statusIndicator({ busy, ok, detail }) {
  if (busy) return { look: 'busy', label: 'Generating', tooltip: 'Generating response…' };
  if (ok) return { look: 'ok', label: 'Ready for input', tooltip: detail };
  return { look: 'error', label: detail, tooltip: detail };
}

const KIB = 1024;
const MIB = 1024 * 1024;

// Download size as the update button shows it.
export function sizeText(bytes) {
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / KIB))} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

export function sizeSuffix(bytes) {
  return bytes > 0 ? ` (${sizeText(bytes)})` : '';
}

// Progress shown in the update button: the live percentage while downloading,
// "100%" once the download is done (installing, restarting), and an ellipsis
// while nothing is measured yet (checking).
export function progressText(phase, percent) {
  const name = String(phase ?? '').toLowerCase();
  if (name === 'downloading' && percent >= 0) return percent < 100 ? `${percent}%` : '100%';
  if (name === 'installing' || name === 'restarting') return '100%';
  return '…';
}

// The sentence next to the update control after a failed run.
export function updateFailureText(reason) {
  const text = String(reason ?? '').trim();
  return text === '' ? 'The update failed.' : `The update failed: ${text}`;
}

// Counting as the user sees the text: a character is a grapheme cluster (an
// emoji with its modifiers, a letter with its accents), a word is what the
// locale's word breaker calls one (CJK text is split by its dictionary).
const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
const words = new Intl.Segmenter(undefined, { granularity: 'word' });
const NUMBER = /^\p{N}/u;

export function textCounts(value) {
  const text = String(value ?? '');
  let characters = 0;
  for (const _ of graphemes.segment(text)) characters++;
  let wordCount = 0;
  for (const { segment, isWordLike } of words.segment(text)) {
    // engines differ on whether a number is word-like; to a reader it is a word
    if (isWordLike || NUMBER.test(segment)) wordCount++;
  }
  return { words: wordCount, characters };
}

function counted(n, one, many) {
  return `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

export function countsLine({ words: w, characters }) {
  return `${counted(w, 'word', 'words')} · ${counted(characters, 'character', 'characters')}`;
}

// The line shown when a draft runs past its target's common limit, or ''.
export function lengthHintLine(characters, target) {
  const limit = Number(target?.lengthHint) || 0;
  if (limit <= 0 || characters <= limit) return '';
  const over = characters - limit;
  return `${counted(over, 'character', 'characters')} over the usual ${limit.toLocaleString('en-US')}-character limit for a ${target.label.toLowerCase()}.`;
}

// The sentence for an instruction longer than a refinement takes.
export function instructionTooLong(limit) {
  return `Keep what to change under ${Number(limit).toLocaleString('en-US')} characters.`;
}
