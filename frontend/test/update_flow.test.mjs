import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkForUpdate, progressView, updateOffer, updateRun } from '../src/update_flow.js';

const info = (fields) => ({
  available: false,
  mandatory: false,
  currentVersion: '0.3.8',
  latestVersion: '0.3.9',
  downloadSize: 0,
  ...fields,
});

test('updateOffer: none without an update, texts with and without a size', () => {
  assert.equal(updateOffer(info({})), null);
  assert.equal(updateOffer(null), null);
  assert.deepEqual(updateOffer(info({ available: true })), {
    mandatory: false,
    download: true,
    tooltip: 'Download v0.3.9',
    label: 'Download update v0.3.9',
  });
  assert.deepEqual(updateOffer(info({ mandatory: true, downloadSize: 1048576 })), {
    mandatory: true,
    download: true,
    tooltip: 'Download v0.3.9 (1.0 MB)',
    label: 'Update required — download v0.3.9 (1.0 MB)',
  });
  // Mandatory alone (the latest release not newer) still offers the button.
  assert.equal(updateOffer(info({ mandatory: true, downloadSize: 500 })).tooltip, 'Download v0.3.9 (1 KB)');
});

test('updateOffer: programs of a package manager get a note and no download', () => {
  const text = 'Version 0.3.9 is available — update it with your package manager.';
  for (const fields of [{ available: true }, { mandatory: true, downloadSize: 1048576 }]) {
    assert.deepEqual(updateOffer(info({ ...fields, packageManaged: true })), {
      mandatory: Boolean(fields.mandatory),
      download: false,
      tooltip: text,
      label: text,
    });
  }
  assert.equal(updateOffer(info({ packageManaged: true })), null);
});

test('progressView: the percentage while downloading, never 100% before, the message as tooltip', () => {
  const rows = [
    [{ phase: 'Downloading', percent: 42, message: 'Downloading…' }, '42%', 'Downloading…'],
    [{ phase: 'downloading', percent: 100, message: 'Downloading…' }, '100%', 'Downloading…'],
    [{ phase: 'checking', percent: 0, message: 'Checking for update…' }, '…', 'Checking for update…'],
    [{ phase: 'checking', percent: 100, message: 'Checking for update…' }, '…', 'Checking for update…'],
    [{ phase: 'installing', percent: 0, message: '' }, '100%', '100%'],
    [{ phase: 'downloading', percent: 7 }, '7%', '7%'],
  ];
  for (const [progress, text, tooltip] of rows) {
    assert.deepEqual(progressView(progress), { text, tooltip }, JSON.stringify(progress));
  }
});

test('checkForUpdate hands the answer on and returns the offer; a failure only warns', async () => {
  const seen = [];
  const offer = await checkForUpdate({
    call: async (method) => (assert.equal(method, 'CheckForUpdate'), info({ available: true })),
    onUpdateInfo: (i) => seen.push(i),
  });
  assert.equal(offer.label, 'Download update v0.3.9');
  assert.equal(seen.length, 1);

  const warnings = [];
  const none = await checkForUpdate({
    call: async () => Promise.reject('fetch manifest: could not connect'),
    onUpdateInfo: () => assert.fail('no info after a failure'),
    warn: (text) => warnings.push(text),
  });
  assert.equal(none, null);
  assert.deepEqual(warnings, ['[update] check failed: fetch manifest: could not connect']);
});

// A fake bridge and view recording what the run does.
function harness(startUpdate = async () => null) {
  const listeners = new Map();
  const log = [];
  const calls = [];
  const bridge = {
    call: (method) => (calls.push(method), startUpdate()),
    eventsOn: (name, cb) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(cb);
    },
    eventsOff: (name) => listeners.delete(name),
    emit: (name, payload) => [...(listeners.get(name) ?? [])].forEach((cb) => cb(payload)),
  };
  const view = {
    busy: () => log.push('busy'),
    progress: ({ text, tooltip }) => log.push(`progress ${text} ${tooltip}`),
    failed: (text) => log.push(`failed ${text}`),
  };
  const start = updateRun({ ...bridge, view });
  return { start, bridge, listeners, log, calls };
}

test('a run shows progress from the events and stays busy after StartUpdate succeeds', async () => {
  const h = harness();
  await h.start();
  h.bridge.emit('update:progress', { phase: 'checking', percent: 0, message: 'Checking for update…' });
  h.bridge.emit('update:progress', { phase: 'downloading', percent: 42, message: 'Downloading…' });
  assert.deepEqual(h.calls, ['StartUpdate']);
  assert.deepEqual(h.log, [
    'busy',
    'progress … Checking for update…',
    'progress … Checking for update…',
    'progress 42% Downloading…',
  ]);
  // A second click while running starts nothing.
  await h.start();
  assert.deepEqual(h.calls, ['StartUpdate']);
});

test('update:error puts the button back with a sentence and drops both subscriptions', async () => {
  const h = harness();
  await h.start();
  h.bridge.emit('update:error', { kind: 'generic', message: 'checksum mismatch: got aa want bb' });
  assert.deepEqual(h.log.slice(-1), ['failed The update failed: checksum mismatch: got aa want bb']);
  assert.equal(h.listeners.size, 0);
  // The user may try again.
  await h.start();
  assert.deepEqual(h.calls, ['StartUpdate', 'StartUpdate']);
});

test('StartUpdate failing at once resets the button with its message', async () => {
  for (const [failure, text] of [
    [{ kind: 'generic', message: 'update service unavailable' }, 'The update failed: update service unavailable'],
    [new Error('update service unavailable'), 'The update failed: update service unavailable'],
    ['', 'The update failed.'],
  ]) {
    const h = harness(async () => Promise.reject(failure));
    await h.start();
    assert.deepEqual(h.log, ['busy', 'progress … Checking for update…', `failed ${text}`]);
    assert.equal(h.listeners.size, 0);
  }
});
