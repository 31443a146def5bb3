import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  countText,
  markedParts,
  personaChoices,
  reuseFields,
  rowLabels,
  rowParts,
  searchLimitNote,
} from '../src/history_view.js';

test('marked text splits into plain and marked parts, whatever it holds', () => {
  const cases = [
    ['', []],
    ['plain <b>text</b>', [{ text: 'plain <b>text</b>', marked: false }]],
    ['a \u0002word\u0003 b', [{ text: 'a ', marked: false }, { text: 'word', marked: true }, { text: ' b', marked: false }]],
    ['\u0002<img src=x onerror=1>\u0003', [{ text: '<img src=x onerror=1>', marked: true }]],
    ['open \u0002end', [{ text: 'open ', marked: false }, { text: 'end', marked: true }]],
    ['\u0002\u0003\u0003x', [{ text: 'x', marked: false }]],
    ['café \u0002ñu😀\u0003', [{ text: 'café ', marked: false }, { text: 'ñu😀', marked: true }]],
  ];
  for (const [text, parts] of cases) assert.deepEqual(markedParts(text), parts, JSON.stringify(text));
  assert.deepEqual(rowParts('plain', ''), [{ text: 'plain', marked: false }]);
  assert.deepEqual(rowParts('plain', '\u0002plain\u0003'), [{ text: 'plain', marked: true }]);
});

test('labels come from the tables, with Unknown for what a row does not name', () => {
  const tables = {
    targets: [{ id: 'social-post', label: 'Social post' }],
    tones: [{ id: 'direct', label: 'Direct' }],
    unknown: 'Unknown',
  };
  const providers = [{ id: 'openai', name: 'OpenAI' }];
  const personas = [{ id: 'work', name: 'Job' }];
  const row = { targetId: 'social-post', toneId: 'direct', personaId: 'work', personaName: 'Work', providerId: 'openai', model: 'gpt-x' };
  assert.deepEqual(rowLabels(row, { tables, providers, personas }), {
    target: 'Social post', tone: 'Direct', persona: 'Job', provider: 'OpenAI', model: 'gpt-x',
  });
  const old = { targetId: 'email', toneId: 'gone', personaId: '', personaName: '', providerId: 'openai', model: '' };
  assert.deepEqual(rowLabels(old, { tables, providers, personas }), {
    target: 'email', tone: 'gone', persona: 'Unknown', provider: 'OpenAI', model: 'Unknown',
  });
  const deleted = { ...row, personaId: 'home', personaName: 'Home' };
  assert.equal(rowLabels(deleted, { tables, providers, personas }).persona, 'Home');
});

test('persona choices join today\'s personas with those only the history knows', () => {
  assert.deepEqual(
    personaChoices([{ id: 'work', name: 'Work', ready: true }], [{ id: 'work', name: 'Old name' }, { id: 'gone', name: 'Alumni' }]),
    [{ id: 'gone', name: 'Alumni' }, { id: 'work', name: 'Work' }],
  );
});

test('open in workspace takes input, draft, target, tone and persona', () => {
  assert.deepEqual(
    reuseFields({ inputSnippet: 'in', outputText: 'out', targetId: 'email', toneId: 'direct', personaId: 'p', kept: true }),
    { input: 'in', draft: 'out', target: 'email', tone: 'direct', personaId: 'p' },
  );
});

test('the count line says whether a filter is on', () => {
  const none = { text: '', targetId: '', toneId: '', personaId: '' };
  assert.equal(countText(1, none), '1 draft');
  assert.equal(countText(3, none), '3 drafts');
  assert.equal(countText(0, { ...none, text: 'x' }), 'No drafts match.');
  assert.equal(countText(2, { ...none, toneId: 'direct' }), '2 drafts match');
  assert.equal(countText(100, none, 100), '100+ drafts');
  assert.equal(countText(100, { ...none, text: 'deck' }, 100), '100+ drafts match');
});

test('a search past the limits says how much of it is read', () => {
  const limits = { characters: 500, words: 32 };
  const sentence = 'Only the first 500 characters and 32 different words are searched.';
  assert.equal(searchLimitNote('', limits), '');
  assert.equal(searchLimitNote('hello '.repeat(80), limits), '');
  assert.equal(searchLimitNote('ü'.repeat(500), limits), '', 'characters, not UTF-16 units');
  assert.equal(searchLimitNote('🙂'.repeat(500), limits), '');
  assert.equal(searchLimitNote('🙂'.repeat(501), limits), sentence);
  const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
  assert.equal(searchLimitNote(words(32), limits), '');
  assert.equal(searchLimitNote(`${words(32)} W0 w1 - * ()`, limits), '', 'repeats and signs are no words');
  assert.equal(searchLimitNote(words(33), limits), sentence);
  assert.equal(searchLimitNote('x'.repeat(600), { characters: 0, words: 0 }), '', 'no limits known');
});
