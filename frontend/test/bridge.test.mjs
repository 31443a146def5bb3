// The bridge's own rules: what goes to the native handler and what comes back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { API_OPERATIONS, installBridge } from '../src/bridge.js';

function fakeWindow(reply) {
  const posted = [];
  const win = { webkit: { messageHandlers: { tessalyRillo: { postMessage: (m) => { posted.push(m); return reply(m); } } } } };
  globalThis.window = win;
  return { win, posted };
}

test('every API member posts its operation with the arguments in order', async () => {
  const { win, posted } = fakeWindow(() => Promise.resolve('null'));
  const api = installBridge(win);
  assert.deepEqual(Object.keys(api).sort(), Object.keys(API_OPERATIONS).sort());
  await api.renamePersona('team', 'Team B');
  await api.listHistory(100);
  await api.generate({ targetId: 'email', toneId: 'direct', userInput: 'hi' });
  assert.deepEqual(posted, [
    { method: 'RenamePersona', args: ['team', 'Team B'] },
    { method: 'ListHistory', args: [100] },
    { method: 'Generate', args: [{ targetId: 'email', toneId: 'direct', userInput: 'hi' }] },
  ]);
});

test('replies are parsed as JSON, never evaluated', async () => {
  const { win } = fakeWindow(() => Promise.resolve('{"text":"alert(1)","n":[1,2]}'));
  const api = installBridge(win);
  assert.deepEqual(await api.generate({}), { text: 'alert(1)', n: [1, 2] });
  fakeWindow(() => Promise.resolve('null'));
  assert.equal(await win.__tessalyRilloBridge.call('ClearHistory'), null);
});

test('failures reject with their kind and message, and a wait when there is one', async () => {
  const record = '{"kind":"not-exist","message":"persona not found"}';
  for (const failure of [record, new Error(record)]) {
    const { win } = fakeWindow(() => Promise.reject(failure));
    await assert.rejects(installBridge(win).deletePersona('x'), (err) => {
      assert.deepEqual(err, { kind: 'not-exist', message: 'persona not found' });
      return true;
    });
  }
  const waiting = '{"kind":"http","message":"Busy.","retryAfter":30}';
  const { win: busy } = fakeWindow(() => Promise.reject(waiting));
  await assert.rejects(installBridge(busy).generate({}), (err) => {
    assert.deepEqual(err, { kind: 'http', message: 'Busy.', retryAfter: 30 });
    return true;
  });
  // What is not the native side's record is a generic failure with its text.
  for (const [failure, message] of [
    ['plain words', 'plain words'],
    ['{"message":"no kind"}', '{"message":"no kind"}'],
    ['{"kind":"http","message":"x","retryAfter":-1}', 'x'],
  ]) {
    const { win } = fakeWindow(() => Promise.reject(failure));
    await assert.rejects(installBridge(win).getConfig(), (err) => err.message === message);
  }
  const { win } = fakeWindow(() => { throw new TypeError('bad message'); });
  await assert.rejects(installBridge(win).getConfig(), (err) => {
    assert.deepEqual(err, { kind: 'generic', message: 'bad message' });
    return true;
  });
});

test('a page without the native handler fails each call instead of throwing', async () => {
  const win = {};
  globalThis.window = win;
  await assert.rejects(installBridge(win).getConfig(), (err) => err.kind === 'unavailable' && err.message !== '');
});

test('events reach their subscribers until unsubscribed or dropped', () => {
  const { win } = fakeWindow(() => Promise.resolve('null'));
  installBridge(win);
  const { eventsOn, eventsOff } = win.__tessalyRilloBridge;
  const seen = [];
  const off = eventsOn('update:progress', (p) => seen.push(['a', p.percent]));
  eventsOn('update:progress', (p) => seen.push(['b', p.percent]));
  eventsOn('update:error', (p) => seen.push(['err', p]));
  win.__tessalyRilloEvent('update:progress', '{"phase":"downloading","percent":5,"message":""}');
  off();
  win.__tessalyRilloEvent('update:progress', '{"percent":6}');
  win.__tessalyRilloEvent('update:error', '{"kind":"generic","message":"checksum mismatch"}');
  eventsOff('update:progress');
  win.__tessalyRilloEvent('update:progress', '{"percent":7}');
  win.__tessalyRilloEvent('update:progress', 'not json');
  assert.deepEqual(seen, [['a', 5], ['b', 5], ['b', 6], ['err', { kind: 'generic', message: 'checksum mismatch' }]]);
});
