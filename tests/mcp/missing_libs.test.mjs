// A server whose first-use libraries (libcrypto, libicui18n, libcurl, libsecret,
// libm) cannot be loaded: it starts and answers as usual, and the tools that need a missing
// library fail with a sentence that says what could not be done, leaving the
// stored configuration as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { call, callJSON, connect, freshHome } from './support.mjs';

test('without its first-use libraries the server answers, sealing a key fails clearly and names fall back', async () => {
  const home = freshHome();
  const session = await connect(home);
  try {
    const { tools } = await session.client.listTools();
    assert.ok(tools.some((tool) => tool.name === 'rillo_configure_provider'));
    await callJSON(session.client, 'rillo_save_personality', { content: 'I write plainly.' });
    const configFile = path.join(home.dataDir, 'config.json');
    const stored = () => (fs.existsSync(configFile) ? fs.readFileSync(configFile, 'utf8') : null);
    const before = stored();

    const configured = await call(session.client, 'rillo_configure_provider', {
      providerId: 'openai',
      apiKey: 'sk-test-never-stored',
    });
    assert.deepEqual(configured, { text: 'Could not save provider settings.', isError: true });
    assert.equal(stored(), before);
    assert.equal(fs.existsSync(path.join(home.root, 'data', 'tessaly-rillo', 'master.key')), false);

    // Without the transliteration library a name in another script falls back
    // to the generic file name.
    const named = await callJSON(session.client, 'rillo_save_personality', { content: 'work voice', name: '仕事' });
    assert.equal(named.personaId, 'persona');

    // Still serving after the failures.
    const again = await session.client.listTools();
    assert.equal(again.tools.length, tools.length);
  } finally {
    await session.close();
    home.cleanup();
  }
  assert.equal(session.stderr, '');
});
