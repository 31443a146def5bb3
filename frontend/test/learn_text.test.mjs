import { test } from 'node:test';
import assert from 'node:assert/strict';
import { diffCounts, lineDiff, needsOwnAddress, sendSentence } from '../src/learn_text.js';

const show = (diff) => diff.map((d) => ({ same: '  ', added: '+ ', removed: '- ' })[d.kind] + d.text);

test('the line diff marks what the proposal adds and removes, keeping the rest', () => {
  const cases = [
    ['', '', []],
    ['a\nb\nc\n', 'a\nb\nc', ['  a', '  b', '  c']],
    ['', '# Voice\n\nShort.', ['+ # Voice', '+ ', '+ Short.']],
    ['# Voice\n', '', ['- # Voice']],
    ['a\nb\nc', 'a\nB\nc', ['  a', '- b', '+ B', '  c']],
    ['a\nb\nc', 'a\nc', ['  a', '- b', '  c']],
    ['a\nc', 'a\nb\nc', ['  a', '+ b', '  c']],
    ['x\r\ny', 'x\ny\nz', ['  x', '  y', '+ z']],
    ['# Tone\nWarm\n# Sign-off\nBest', '# Tone\nDirect\n# Sign-off\nBest\nSam', ['  # Tone', '- Warm', '+ Direct', '  # Sign-off', '  Best', '+ Sam']],
  ];
  for (const [before, after, want] of cases) assert.deepEqual(show(lineDiff(before, after)), want, JSON.stringify([before, after]));
  assert.deepEqual(diffCounts(lineDiff('a\nb', 'a\nc\nd')), { added: 2, removed: 1 });
});

test('the sentence before sending names the size, the provider and the model', () => {
  const providers = [{ id: 'openai', name: 'OpenAI', models: [{ id: 'gpt-6.1-sol', label: 'GPT-6.1 Sol' }] }];
  assert.equal(
    sendSentence({ bytes: 42 * 1024, providers, providerId: 'openai', modelId: 'gpt-6.1-sol' }),
    'About 42 KB of your messages and these measurements will be sent to OpenAI (GPT-6.1 Sol).',
  );
  assert.equal(
    sendSentence({ bytes: 10, providers, providerId: 'openai', modelId: '' }),
    'About 1 KB of your messages and these measurements will be sent to OpenAI.',
  );
});

test('only a mailbox asks for the own address', () => {
  assert.equal(needsOwnAddress([{ name: 'a.txt' }, { name: 'b.eml' }]), false);
  assert.equal(needsOwnAddress([{ name: 'a.txt' }, { name: 'Sent.MBOX' }]), true);
  assert.equal(needsOwnAddress([{ name: 'Sent' }]), true);
  assert.equal(needsOwnAddress([]), false);
});
