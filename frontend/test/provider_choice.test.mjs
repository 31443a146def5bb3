import { test } from 'node:test';
import assert from 'node:assert/strict';
import { modelOptions } from '../src/provider_choice.js';

const providers = [
  { id: 'openai', models: [{ id: 'gpt-a', label: 'GPT A' }, { id: 'gpt-b', label: 'GPT B' }] },
];

function selected(markup) {
  return [...markup.matchAll(/<option value="([^"]*)"( selected)?>/g)].filter((m) => m[2]).map((m) => m[1]);
}

test('the model list always shows the model that Save sends', () => {
  assert.deepEqual(selected(modelOptions(providers, 'openai', 'gpt-b')), ['gpt-b']);
  // A model served elsewhere (typed for an endpoint, or where the provider's
  // variable sends requests) is shown as it is, first and selected.
  const other = modelOptions(providers, 'openai', 'llama<3>');
  assert.deepEqual(selected(other), ['llama&lt;3&gt;']);
  assert.ok(other.startsWith('<option value="llama&lt;3&gt;" selected>llama&lt;3&gt;</option>'));
  assert.deepEqual(selected(modelOptions(providers, 'openai', '')), []);
  assert.equal(modelOptions(providers, 'openai', '').split('<option').length - 1, 2);
});
