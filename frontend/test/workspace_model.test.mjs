import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createWorkspaceModel, outputView, settingsFix } from '../src/workspace_model.js';

test('a failed draft offers the Settings view that fixes it, and only then', () => {
  const cases = [
    ['OpenAI API rejected the API key. Update it in Settings → AI model.', 'ai-model'],
    ['No OpenAI API key configured. Open Settings → AI model to add your key', 'ai-model'],
    ['OpenAI API: edit the default personal template in Settings → Communication fingerprint', 'persona-list'],
    ['OpenAI API rate limit reached. Wait a moment and try again.', null],
    ['Cannot reach OpenAI API. Check your internet connection.', null],
    ['', null],
  ];
  for (const [message, view] of cases) {
    assert.equal(settingsFix(message)?.view ?? null, view, message);
  }
});

test('the Output panel state follows the draft, and a failure keeps the text', () => {
  const rows = [
    [{ phase: 'idle', output: '' }, 'empty'],
    [{ phase: 'idle', output: 'Hi Ana' }, 'done'],
    [{ phase: 'drafting', output: 'Hi Ana' }, 'drafting'],
    [{ phase: 'failed', output: 'Hi Ana', failure: 'OpenAI API rate limit reached.' }, 'failed'],
  ];
  for (const [state, phase] of rows) assert.equal(outputView(state).phase, phase);
  const failed = outputView({ phase: 'failed', output: '', failure: 'Update it in Settings → AI model.' });
  assert.deepEqual(failed.fix, { view: 'ai-model', label: 'Open AI model settings' });
  assert.equal(outputView({ phase: 'drafting', output: '' }).subtitle, 'Writing in your voice…');
});

test('a draft from the history replaces the workspace and is saved at once, not while drafting', async () => {
  const saved = [];
  let finish;
  const api = {
    saveWorkspace: async (record) => saved.push(record),
    generate: () => new Promise((resolve) => (finish = resolve)),
  };
  const model = createWorkspaceModel(api, { savePauseMs: 60_000 });
  model.update({ input: 'typed', output: 'edited', draft: 'old' });
  model.state.phase = 'failed';
  model.state.failure = 'OpenAI API rate limit reached.';
  assert.equal(
    model.reuse({ input: 'Budget', draft: 'Hi team', target: 'email', tone: 'direct', personaId: 'work' }),
    true,
  );
  await model.flush();
  assert.deepEqual(saved[0], {
    input: 'Budget', output: 'Hi team', draft: 'Hi team', targetId: 'email', toneId: 'direct', personaId: 'work',
  });
  assert.equal(model.state.phase, 'idle');
  assert.equal(model.state.failure, '');

  const drafting = model.draft({ targetId: 'email', toneId: 'direct', userInput: 'x' });
  assert.equal(model.reuse({ input: 'other', draft: 'other' }), false);
  assert.equal(model.state.input, 'Budget');
  finish({ text: 'done' });
  await drafting;
});
