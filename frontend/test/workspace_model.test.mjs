import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  AWAY_COPIED,
  AWAY_COPY_FAILED,
  AWAY_NOT_COPIED,
  DRAFT_PROGRESS_EVENT,
  KEPT_VERSIONS,
  addVersion,
  createWorkspaceModel,
  emptyVersions,
  outputView,
  settingsFix,
  shownRequest,
  stepVersion,
  versionsShown,
  voiceCheckView,
} from '../src/workspace_model.js';

test('a failed draft offers the Settings view that fixes its kind, and only then', () => {
  const cases = [
    ['not-configured', 'ai-model'],
    ['not-ready', 'persona-list'],
    ['http', null],
    ['unreachable', null],
    ['generic', null],
    // The sentence never decides: only the kind does.
    ['Update it in Settings → AI model.', null],
    ['toString', null],
    ['', null],
  ];
  for (const [kind, view] of cases) {
    assert.equal(settingsFix(kind)?.view ?? null, view, kind);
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
  const failed = outputView({ phase: 'failed', output: '', failure: 'Key refused.', failureKind: 'not-configured' });
  assert.deepEqual(failed.fix, { view: 'ai-model', label: 'Open AI model settings' });
  assert.equal(outputView({ phase: 'failed', output: '', failure: 'in Settings → AI model' }).fix, null);
  assert.equal(outputView({ phase: 'drafting', output: '' }).subtitle, 'Writing in your voice…');
});

test('the drafts of one input are kept, ten at most, and a new input starts again', () => {
  const ask = (userInput) => ({ targetId: 'email', toneId: 'direct', userInput });
  let set = emptyVersions();
  assert.equal(versionsShown(set, 'Reply to Ana'), null);
  for (let n = 1; n <= 12; n++) set = addVersion(set, { request: ask('Reply to Ana'), personaId: 'personal', text: `draft ${n}` });
  assert.equal(set.list.length, KEPT_VERSIONS);
  assert.deepEqual(set.list.map((v) => v.text).slice(0, 2), ['draft 3', 'draft 4']);
  assert.deepEqual(versionsShown(set, 'Reply to Ana'), { at: 9, count: 10, label: '10/10' });
  // an edited input shows none; undoing the edit brings them back
  assert.equal(versionsShown(set, 'Reply to Ana!'), null);

  // stepping keeps the edit of the draft left, and stops at either end
  const back = stepVersion(set, 8, 'draft 12, edited');
  assert.equal(back.at, 8);
  assert.equal(back.list[9].output, 'draft 12, edited');
  assert.equal(back.list[9].text, 'draft 12');
  assert.equal(stepVersion(back, 10, ''), null);
  assert.equal(stepVersion(back, -1, ''), null);

  // a draft for another input starts a new set, remembering its request
  const fresh = addVersion(back, { request: ask('Reply to Bo'), personaId: 'team', text: 'Hi Bo' });
  assert.deepEqual(fresh, {
    request: ask('Reply to Bo'),
    personaId: 'team',
    list: [
      {
        text: 'Hi Bo',
        output: 'Hi Bo',
        ending: '',
        message: '',
        check: null,
        matchInstruction: '',
        label: '',
        request: ask('Reply to Bo'),
        historyId: '',
      },
    ],
    at: 0,
  });
});

test('a refinement is a version of the same input, labelled with what was asked, with its own request', () => {
  const ask = { targetId: 'email', toneId: 'direct', userInput: 'Reply to Ana' };
  const refine = { ...ask, previousDraft: 'Dear Ana,', instruction: 'Revise…' };
  let set = addVersion(emptyVersions(), { request: ask, personaId: 'p', text: 'Dear Ana,' });
  set = addVersion(set, { request: refine, personaId: 'p', text: 'hey Ana!', label: 'Match my habits' });
  assert.deepEqual(versionsShown(set, 'Reply to Ana'), { at: 1, count: 2, label: '2/2 · Match my habits' });
  assert.deepEqual(shownRequest(set), refine);
  assert.deepEqual(shownRequest(stepVersion(set, 0, 'hey Ana!')), ask);
});

test('the voice check line: nothing without habits, "Sounds like you", or the differences', () => {
  assert.equal(voiceCheckView(null), null);
  assert.equal(voiceCheckView({ habits: 0, matched: 0, differences: [] }), null);
  assert.deepEqual(voiceCheckView({ habits: 4, matched: 4, differences: [] }), {
    soundsLikeYou: true,
    title: 'Sounds like you',
    differences: [],
  });
  const differs = voiceCheckView({ habits: 4, matched: 3, differences: [{ habit: 'greeting', text: 'Opens with "Dear Ana,"' }] });
  assert.equal(differs.soundsLikeYou, false);
  assert.deepEqual(differs.differences, ['Opens with "Dear Ana,"']);
});

// The native side as the model sees it: Generate answers when the test says,
// StopDraft is recorded, and progress events are sent by hand.
function nativeSide() {
  const side = { calls: [], stops: [], saved: [], heard: [], listeners: {} };
  side.api = {
    generate: (request) => new Promise((resolve, reject) => side.calls.push({ request, resolve, reject })),
    stopDraft: async (args) => {
      side.stops.push(args);
      return { stopped: true };
    },
    saveWorkspace: async (record) => side.saved.push(record),
  };
  side.events = { on: (name, callback) => (side.listeners[name] = callback) };
  side.emit = (payload) => side.listeners[DRAFT_PROGRESS_EVENT](payload);
  side.model = createWorkspaceModel(side.api, { events: side.events });
  side.model.attach((event) => side.heard.push(event));
  return side;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const request = { targetId: 'email', toneId: 'direct', userInput: 'Reply to Ana' };

test('a draft fills from its own progress events; others, and late ones, are dropped', async () => {
  const side = nativeSide();
  const { model } = side;
  const { state } = model;
  const done = model.draft(request, { personaId: 'personal' });
  const { requestId, ...asked } = side.calls[0].request;
  assert.deepEqual(asked, request);
  assert.match(requestId, /^[A-Za-z0-9_-]{1,64}$/);
  assert.equal(outputView(state).phase, 'drafting');

  side.emit({ requestId, text: 'Hi' });
  side.emit({ requestId: 'draft-older', text: 'something else' });
  side.emit({ requestId, text: 'Hi Ana,' });
  side.emit({ requestId, text: 7 });
  assert.equal(state.live, 'Hi Ana,');
  assert.equal(outputView(state).phase, 'streaming');
  assert.equal(state.output, '', 'the kept output waits for the end');

  side.calls[0].resolve({ text: 'Hi Ana, Friday works.', state: 'complete' });
  assert.equal(await done, true);
  side.emit({ requestId, text: 'Hi Ana, Fri' });
  assert.equal(state.output, 'Hi Ana, Friday works.');
  assert.equal(state.live, '');
  assert.equal(outputView(state).phase, 'done');
  assert.deepEqual(side.heard, ['drafting', 'progress', 'progress', 'drafted']);
  assert.equal(state.versions.list.length, 1);
  await settle();
  assert.equal(side.saved.at(-1).output, 'Hi Ana, Friday works.');

  // the next draft has another id: the first one's events do not reach it
  model.draft(request);
  assert.notEqual(side.calls[1].request.requestId, requestId);
  side.emit({ requestId, text: 'stale' });
  assert.equal(state.live, '');
});

test('Stop keeps the text so far, marked, not copied; stopping before any text changes nothing', async () => {
  const side = nativeSide();
  const { model } = side;
  const { state } = model;
  assert.equal(model.stop(), false, 'nothing to stop');

  let done = model.draft(request);
  const { requestId } = side.calls[0].request;
  side.emit({ requestId, text: 'Hi Ana, Fri' });
  assert.equal(model.stop(), true);
  assert.equal(model.stop(), false, 'asked once');
  assert.deepEqual(side.stops, [{ requestId }]);
  side.calls[0].resolve({ text: 'Hi Ana, Fri', state: 'stopped' });
  assert.equal(await done, false);
  assert.equal(state.output, 'Hi Ana, Fri');
  const view = outputView(state);
  assert.equal(view.phase, 'stopped');
  assert.equal(view.subtitle, 'Stopped before the end: not copied, not in history.');
  assert.ok(!side.heard.includes('drafted'), 'only a complete draft is copied');
  assert.equal(state.versions.list[0].ending, 'stopped');

  // a complete draft after it clears the mark; stepping back shows it again
  done = model.draft(request);
  side.calls[1].resolve({ text: 'Hi Ana, Friday works.', state: 'complete' });
  await done;
  assert.equal(outputView(state).phase, 'done');
  model.showVersion(0);
  assert.equal(outputView(state).phase, 'stopped');
  model.showVersion(1);

  // stopped before a word came: the panel is as it was
  done = model.draft(request);
  model.stop();
  side.calls[2].resolve({ text: '', state: 'stopped' });
  await done;
  assert.equal(state.output, 'Hi Ana, Friday works.');
  assert.equal(outputView(state).phase, 'done');
  assert.equal(state.versions.list.length, 2);
});

test('a draft cut off keeps its text with the reason and Retry; a failure before any text keeps the last draft', async () => {
  const side = nativeSide();
  const { model } = side;
  const { state } = model;
  let done = model.draft(request);
  side.calls[0].resolve({ text: 'Hi Ana', state: 'cut-off', message: 'The draft was cut off: the connection to OpenAI API closed.' });
  await done;
  const view = outputView(state);
  assert.deepEqual([view.phase, view.failure], ['cut-off', 'The draft was cut off: the connection to OpenAI API closed.']);
  assert.deepEqual(state.request, request, 'Retry asks again');
  assert.equal(state.output, 'Hi Ana');

  done = model.draft(request);
  side.calls[1].reject({ kind: 'http', message: 'OpenAI API rate limit reached. Try again in 30 seconds.', retryAfter: 30 });
  await done;
  assert.equal(outputView(state).phase, 'failed');
  assert.equal(state.failure, 'OpenAI API rate limit reached. Try again in 30 seconds.');
  assert.ok(state.retryAt > Date.now() + 25_000, 'Retry waits as the server asked');
  assert.equal(state.output, 'Hi Ana');

  done = model.draft(request);
  side.calls[2].reject({ kind: 'not-configured', message: 'OpenAI API rejected the API key. Update it in Settings → AI model.' });
  await done;
  assert.deepEqual(outputView(state).fix, { view: 'ai-model', label: 'Open AI model settings' });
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

test('a draft that finishes while no screen shows the workspace is copied, unless auto-copy is off', async () => {
  for (const [autoCopy, copyFails, notice, copies] of [
    [true, false, AWAY_COPIED, 1],
    [undefined, false, AWAY_COPIED, 1], // an older configuration: on
    [false, false, AWAY_NOT_COPIED, 0],
    [true, true, AWAY_COPY_FAILED, 1],
  ]) {
    const copied = [];
    const api = {
      generate: async () => ({ text: 'Hi Ana, Friday works.' }),
      getConfig: async () => (autoCopy === undefined ? {} : { autoCopy }),
      saveWorkspace: async () => {},
    };
    const copy = async (text) => {
      copied.push(text);
      if (copyFails) throw new Error('no clipboard');
    };
    const model = createWorkspaceModel(api, { events: { on: () => {} }, copy });
    assert.equal(await model.draft(request), true);
    assert.equal(copied.length, copies);
    if (copies) assert.equal(copied[0], 'Hi Ana, Friday works.');
    assert.equal(model.takeAwayNotice(), notice);
    assert.equal(model.takeAwayNotice(), '', 'said once');
    // With the workspace shown, the screen copies it itself.
    model.attach(() => {});
    copied.length = 0;
    await model.draft({ ...request, userInput: 'again' });
    assert.equal(copied.length, 0);
    assert.equal(model.takeAwayNotice(), '');
  }
});

test('a failure with a wait sets when Retry may go', async () => {
  const api = {
    generate: async () => Promise.reject({ kind: 'http', message: 'The server at http://127.0.0.1:9 is busy. Try again in 30 seconds.', retryAfter: 30 }),
    saveWorkspace: async () => {},
  };
  const model = createWorkspaceModel(api, { events: { on: () => {} } });
  const before = Date.now();
  assert.equal(await model.draft(request), false);
  assert.equal(model.state.failure, 'The server at http://127.0.0.1:9 is busy. Try again in 30 seconds.');
  assert.ok(model.state.retryAt >= before + 30000 && model.state.retryAt <= Date.now() + 30000);
});
