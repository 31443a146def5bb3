import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  codePointLength,
  countsLine,
  escapeHtml,
  firstCodePoints,
  hintLine,
  lengthHintLine,
  modelForProvider,
  modelLabel,
  personaDisplayName,
  plainMessage,
  progressText,
  providerName,
  readableMessage,
  sizeSuffix,
  sizeText,
  statusIndicator,
  textCounts,
} from '../src/text.js';

test('escapeHtml replaces the four markup characters and nothing else', () => {
  assert.equal(
    escapeHtml(`<img src="x" onerror='a&b'>`),
    `&lt;img src=&quot;x&quot; onerror='a&amp;b'&gt;`,
  );
  assert.equal(escapeHtml('&amp;'), '&amp;amp;');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(42), '42');
});

test('readableMessage follows the text, message and JSON rules', () => {
  const fb = 'fallback';
  const rows = [
    ['plain text', '  Cannot reach OpenAI right now.  ', 'Cannot reach OpenAI right now.'],
    ['blank text', '   \n\t ', fb],
    ['empty', '', fb],
    ['Error object', new Error(' boom '), 'boom'],
    ['error record', { error: { message: 'nested' } }, 'nested'],
    ['non-text message', { message: 7 }, fb],
    ['undefined', undefined, fb],
    ['number', 12, fb],
    ['JSON error object', '{"error":{"message":"  Invalid API key  ","type":"auth"}}', 'Invalid API key'],
    ['JSON top-level message', '{"message":" Rate limited "}', 'Rate limited'],
    ['JSON error wins over message', '{"error":{"message":"inner"},"message":"outer"}', 'inner'],
    ['JSON blank error message falls back to message', '{"error":{"message":"  "},"message":"outer"}', 'outer'],
    ['JSON without messages', '{"error":{"code":401}}', fb],
    ['JSON error as string', '{"error":"nope"}', fb],
    ['JSON array', '[{"message":"x"}]', fb],
    ['broken JSON', '{"error": ', fb],
    ['bracket text that is not JSON', '[update] failed', fb],
  ];
  for (const [name, input, want] of rows) {
    assert.equal(readableMessage(input, fb), want, name);
  }
});

test('plainMessage shows the text unchanged unless it is blank', () => {
  assert.equal(plainMessage(' persona not found ', 'fb'), ' persona not found ');
  assert.equal(plainMessage('{"error":{"message":"x"}}', 'fb'), '{"error":{"message":"x"}}');
  assert.equal(plainMessage('  ', 'fb'), 'fb');
  assert.equal(plainMessage(new Error('import failed'), 'fb'), 'import failed');
  assert.equal(plainMessage(undefined, 'fb'), 'fb');
});

test('personaDisplayName trims and names blank personas "Persona"', () => {
  assert.equal(personaDisplayName('  Team  '), 'Team');
  assert.equal(personaDisplayName(' \t'), 'Persona');
  assert.equal(personaDisplayName(''), 'Persona');
  assert.equal(personaDisplayName(undefined), 'Persona');
});

test('codePointLength counts code points, not UTF-16 units', () => {
  assert.equal(codePointLength('😀😀'), 2);
  assert.equal(codePointLength('ab'), 2);
});

test('hintLine joins what is missing in order', () => {
  const ready = [{ id: 'personal', name: 'Personal', active: true, ready: true }];
  assert.equal(hintLine({ personas: ready, apiKey: 'sk-test' }), '');
  assert.equal(hintLine({ personas: ready, apiKey: '', keyOptional: true }), '', 'a local server needs no key');
  assert.equal(
    hintLine({ personas: [], apiKey: '  ' }),
    'Create a persona in Settings → Communication fingerprint. Add an API key in Settings → AI model.',
  );
  const team = [
    { id: 'a', name: 'Alpha', active: false, ready: true },
    { id: 'team', name: 'Team', active: true, ready: false },
  ];
  assert.equal(
    hintLine({ personas: team, apiKey: 'k' }),
    'Edit the default team template in Settings → Communication fingerprint.',
  );
  // no persona flagged active: the first one counts
  assert.equal(
    hintLine({ personas: [{ id: 'x', name: '  ', active: false, ready: false }], apiKey: 'k' }),
    'Edit the default persona template in Settings → Communication fingerprint.',
  );
  assert.equal(
    hintLine({ updateRequired: true, latestVersion: ' 0.4.0 ', personas: ready, apiKey: 'k' }),
    'Update required — install v0.4.0 to continue generating. Use the download button in the footer.',
  );
  assert.equal(
    hintLine({ updateRequired: true, latestVersion: ' ', personas: [], apiKey: '' }),
    'Update required — install the latest version to continue generating. Use the download button in the footer.' +
      ' Create a persona in Settings → Communication fingerprint. Add an API key in Settings → AI model.',
  );
});

test('provider name and model label fall back to the ids', () => {
  const providers = [
    { id: 'openai', name: 'OpenAI', defaultModel: 'gpt-6.1-sol', models: [{ id: 'gpt-6.1-sol', label: 'GPT-6.1 Sol' }] },
  ];
  assert.equal(providerName(providers, 'openai'), 'OpenAI');
  assert.equal(providerName(providers, 'mystery'), 'mystery');
  assert.equal(modelLabel(providers, 'openai', 'gpt-6.1-sol'), 'GPT-6.1 Sol');
  assert.equal(modelLabel(providers, 'openai', 'gpt-retired'), 'gpt-retired');
  const config = { providers: { openai: { apiKey: '', model: '' } } };
  assert.equal(modelForProvider(config, providers, 'openai'), 'gpt-6.1-sol');
  assert.equal(modelForProvider({ providers: { openai: { model: 'x' } } }, providers, 'openai'), 'x');
});

test('statusIndicator: busy wins, then ok, then the detail', () => {
  assert.deepEqual(statusIndicator({ busy: true, ok: false, detail: 'd' }), {
    look: 'busy', label: 'Generating', tooltip: 'Generating response…',
  });
  assert.deepEqual(statusIndicator({ busy: false, ok: true, detail: 'OpenAI is ready.' }), {
    look: 'ok', label: 'Ready for input', tooltip: 'OpenAI is ready.',
  });
  assert.deepEqual(statusIndicator({ busy: false, ok: false, detail: 'No internet connection' }), {
    look: 'error', label: 'No internet connection', tooltip: 'No internet connection',
  });
});

test('sizeText and sizeSuffix', () => {
  const rows = [
    [500, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [15 * 1048576 + 524288, '15.5 MB'],
  ];
  for (const [bytes, want] of rows) assert.equal(sizeText(bytes), want, String(bytes));
  assert.equal(sizeSuffix(0), '');
  assert.equal(sizeSuffix(1048576), ' (1.0 MB)');
});

test('progressText shows the percentage while downloading and 100% only after it', () => {
  const rows = [
    ['Downloading', 42, '42%'],
    ['downloading', 0, '0%'],
    ['downloading', 100, '100%'],
    ['downloading', -1, '…'],
    ['checking', 10, '…'],
    ['checking', 100, '…'],
    ['installing', 0, '100%'],
    ['restarting', 100, '100%'],
  ];
  for (const [phase, percent, want] of rows) assert.equal(progressText(phase, percent), want, `${phase} ${percent}`);
});

test('firstCodePoints keeps whole code points', () => {
  assert.equal(firstCodePoints('😀'.repeat(25), 20), '😀'.repeat(20));
  assert.equal(firstCodePoints('short', 20), 'short');
});

test('counts are of what the user sees: grapheme clusters and words', () => {
  const rows = [
    ['', 0, 0],
    ['Hello world', 2, 11],
    // a skin tone and a family are one character each; emoji are not words
    ['👍🏽 ok 👨‍👩‍👧', 1, 6],
    // a flag is two regional indicators, one character
    ['🇫🇷 and 🇩🇪', 1, 7],
    // letters with combining accents count once
    ['e\u0301te\u0301 cafe\u0301', 2, 8],
    // CJK has no spaces: the word breaker's dictionary splits it
    ['東京に行きます。', 4, 8],
    ['你好，世界', 2, 5],
    ["don't stop-me now, 42", 5, 21],
    ['line one\n\nline two', 4, 18],
  ];
  for (const [text, words, characters] of rows) {
    assert.deepEqual(textCounts(text), { words, characters }, JSON.stringify(text));
  }
  assert.equal(countsLine({ words: 1, characters: 1 }), '1 word · 1 character');
  assert.equal(countsLine({ words: 1200, characters: 6540 }), '1,200 words · 6,540 characters');
});

test('the length note appears only past the target\'s limit', () => {
  const post = { label: 'Social post', lengthHint: 280 };
  const message = { label: 'Message', lengthHint: 1000 };
  const email = { label: 'Email', lengthHint: 0 };
  assert.equal(lengthHintLine(280, post), '');
  assert.equal(lengthHintLine(281, post), '1 character over the usual 280-character limit for a social post.');
  assert.equal(lengthHintLine(1500, message), '500 characters over the usual 1,000-character limit for a message.');
  assert.equal(lengthHintLine(50000, email), '');
  assert.equal(lengthHintLine(10, undefined), '');
});

test('a failure with a wait gives its seconds; the Retry label counts them down', async () => {
  const { retryAfterSeconds, retryLabel } = await import('../src/text.js');
  const rows = [
    [{ kind: 'http', message: 'Busy. Try again in 30 seconds.', retryAfter: 30 }, 30],
    [{ kind: 'http', message: 'x', retryAfter: 0 }, 0],
    [{ kind: 'http', message: 'x', retryAfter: '30' }, 0],
    [{ kind: 'http', message: 'x', retryAfter: 1.5 }, 0],
    [{ kind: 'http', message: 'x' }, 0],
    // Only the record's own number counts, never words in its message.
    [{ kind: 'http', message: '{"error":{"message":"x","retryAfter":5}}' }, 0],
    ['Try again in 30 seconds.', 0],
    [null, 0],
  ];
  for (const [failure, seconds] of rows) assert.equal(retryAfterSeconds(failure), seconds, JSON.stringify(failure));
  assert.deepEqual([0, -3, 1, 59, 60, 125].map(retryLabel), ['Retry', 'Retry', 'Retry in 1 s', 'Retry in 59 s', 'Retry in 1:00', 'Retry in 2:05']);
});

test('Generate blocked says why beside it, with the action that fixes it', async () => {
  const { generateBlocker } = await import('../src/text.js');
  const ready = [{ id: 'p', name: 'Personal', active: true, ready: true }];
  const base = { busy: false, updateRequired: false, personas: ready, provider: 'OpenAI', keyOptional: false, apiKey: 'k', baseUrl: '', status: { ok: true, detail: 'ok' }, checking: false };
  const rows = [
    [{}, null],
    [{ busy: true, personas: [] }, null],
    [{ personas: [] }, { text: 'No persona to write as yet.', action: { label: 'Create a persona', view: 'persona-list' } }],
    [{ personas: [{ id: 'p', name: 'Ünïcode 🙂', ready: false }] }, { text: 'The Ünïcode 🙂 fingerprint is still the template.', action: { label: 'Learn or edit the fingerprint', view: 'persona-editor' } }],
    [{ apiKey: '  ' }, { text: 'No API key for OpenAI yet.', action: { label: 'Add a key', view: 'ai-model' } }],
    [{ keyOptional: true, apiKey: '', baseUrl: '' }, { text: 'Your model server has no address yet.', action: { label: 'Set the address', view: 'ai-model' } }],
    [{ keyOptional: true, apiKey: '', baseUrl: 'http://127.0.0.1:11434/v1' }, null],
    [{ status: { ok: false, detail: 'Checking OpenAI API…' }, checking: true }, { text: 'Checking OpenAI API…', action: null }],
    [{ status: { ok: false, detail: 'Nothing answered at http://127.0.0.1:9. Is your model server running?' } }, { text: 'Nothing answered at http://127.0.0.1:9. Is your model server running?', action: { label: 'Open AI model settings', view: 'ai-model' } }],
    [{ updateRequired: true, latestVersion: '0.4.0' }, { text: 'Update required — install v0.4.0 to continue generating. Use the download button in the footer.', action: null }],
  ];
  for (const [change, want] of rows) assert.deepEqual(generateBlocker({ ...base, ...change }), want, JSON.stringify(change));
});
