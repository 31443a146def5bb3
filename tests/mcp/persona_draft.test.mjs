// One whole session as an agent application has it, the same on every system
// the server is built for: in a data folder whose path leaves ASCII (Linux), a persona
// with a name outside ASCII is saved (its name kept as given, its text byte for
// byte), a provider is configured and a draft comes back from the local
// provider server in that persona's voice.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { call, callJSON, connect, freshHome, startProviderServer } from './support.mjs';

let providers;
before(async () => {
  providers = await startProviderServer();
});
after(async () => {
  await providers.stop();
});

test('a persona named "Zoë Ångström" is saved to disk and drafts in its voice', async () => {
  const home = freshHome();
  // The data folder's own path leaves ASCII too where the environment names it
  // (under Wine, the prefix's %APPDATA% leads to it).
  if (home.env.XDG_CONFIG_HOME !== undefined && home.env.WINEPREFIX === undefined) {
    home.env.XDG_CONFIG_HOME = path.join(home.root, 'Cönfig');
    home.dataDir = path.join(home.root, 'Cönfig', 'tessaly-rillo');
  }
  try {
    const session = await connect(home, providers.env);
    try {
      const saved = await callJSON(session.client, 'rillo_save_personality', {
        content: 'Zoë writes brief, cheerful notes — signed “Z”.',
        name: 'Zoë Ångström',
      });
      // Only the ASCII letters of a name with some make its id.
      assert.equal(saved.personaId, 'zo-ngstr-m');
      assert.equal(saved.persona, 'Zoë Ångström');
      const file = path.join(home.dataDir, 'personas', 'zo-ngstr-m.md');
      assert.equal(fs.readFileSync(file, 'utf8'), 'Zoë writes brief, cheerful notes — signed “Z”.');
      assert.deepEqual(await callJSON(session.client, 'rillo_list_personas'), {
        personas: [{ id: 'zo-ngstr-m', name: 'Zoë Ångström', active: true, ready: true }],
      });

      const configured = await callJSON(session.client, 'rillo_configure_provider', {
        providerId: 'anthropic',
        apiKey: 'sk-test-zoe',
      });
      const sent = (await providers.requests()).length;
      const draft = await call(session.client, 'rillo_generate', { targetId: 'email', userInput: 'Thank Åsa for the café.' });
      assert.deepEqual(draft, { text: `Test draft from ${configured.activeModel}.`, isError: false });
      const [request] = (await providers.requests()).slice(sent).filter((r) => r.method === 'POST');
      assert.equal(request.path, '/v1/messages');
      const body = JSON.parse(request.body);
      assert.match(JSON.stringify(body.system), /Zoë writes brief, cheerful notes — signed “Z”\./);
      assert.match(JSON.stringify(body.messages), /Thank Åsa for the café\./);
    } finally {
      await session.close();
    }
    assert.equal(session.stderr, '');
  } finally {
    home.cleanup();
  }
});
