// With the desktop keyring (a real gnome-keyring-daemon; run through
// tests/support/with_keyring): the server seals a stored key with the keyring's
// master key, and a second server process opens it again to draft. The server
// loads the keyring library only when a key is first sealed or opened, so this
// is the test that the keyring still answers when it is reached.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { call, callJSON, connect, freshHome, startProviderServer } from './support.mjs';

const key = 'sk-test-keyring-key';
const keyring = process.env.RILLO_TEST_KEYRING !== undefined;

let providers;
before(async () => {
  if (keyring) providers = await startProviderServer();
});
after(async () => {
  if (providers) await providers.stop();
});

// The session's bus and runtime folder reach the server; the keyring is on.
function keyringHome() {
  const home = freshHome();
  delete home.env.TESSALY_RILLO_KEYRING;
  home.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
  home.env.XDG_RUNTIME_DIR = process.env.XDG_RUNTIME_DIR;
  return home;
}

test('a key sealed through the keyring is opened by a fresh server to draft', { skip: !keyring && 'needs tests/support/with_keyring' }, async () => {
  const home = keyringHome();
  try {
    const first = await connect(home);
    await callJSON(first.client, 'rillo_save_personality', { content: 'I write plainly.' });
    await callJSON(first.client, 'rillo_configure_provider', { providerId: 'openai', apiKey: key });
    await first.close();
    assert.equal(first.stderr, '');

    const stored = fs.readFileSync(path.join(home.dataDir, 'config.json'), 'utf8');
    assert.equal(stored.includes(key), false);
    // The master key lives in the keyring, not in a file.
    assert.equal(fs.existsSync(path.join(home.root, 'data', 'tessaly-rillo', 'master.key')), false);

    const second = await connect(home, providers.env);
    const draft = await call(second.client, 'rillo_generate', { targetId: 'email', userInput: 'Hello' });
    await second.close();
    assert.equal(draft.isError, false, draft.text);
    const [sent] = (await providers.requests()).filter((r) => r.method === 'POST');
    const authorization = Object.entries(sent.headers).find(([name]) => name.toLowerCase() === 'authorization');
    assert.equal(authorization?.[1], `Bearer ${key}`);
  } finally {
    home.cleanup();
  }
});
