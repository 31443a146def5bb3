// The persona tools on a real data folder: saving fingerprints with and
// without a name, listing, switching, deleting and renaming, and their messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { call, connect, freshHome, linuxOnly } from './support.mjs';

async function withServer(body) {
  const home = freshHome();
  const session = await connect(home);
  const tools = {
    call: (name, args) => call(session.client, name, args),
    json: async (name, args) => {
      const answer = await call(session.client, name, args);
      assert.equal(answer.isError, false, `${name}: ${answer.text}`);
      return JSON.parse(answer.text);
    },
    fails: async (name, args, message) => {
      assert.deepEqual(await call(session.client, name, args), { text: message, isError: true }, name);
    },
  };
  try {
    await body(tools, home);
  } finally {
    await session.close();
    home.cleanup();
  }
  assert.equal(session.stderr, '');
}

const fingerprintFile = (home, id) => path.join(home.dataDir, 'personas', `${id}.md`);
// The same file as the server names it.
const reportedFile = (home, id) => `${home.serverDataDir}/personas/${id}.md`;

test('saving without a name on a fresh folder creates Personal and saves into it', async () => {
  await withServer(async (tools, home) => {
    const empty = await tools.call('rillo_list_personas');
    assert.deepEqual(empty, { text: '{\n  "personas": []\n}', isError: false });

    const saved = await tools.call('rillo_save_personality', { content: '\n  # Voice\nShort and warm.  \n' });
    assert.equal(saved.isError, false);
    assert.deepEqual(Object.keys(JSON.parse(saved.text)), ['path', 'persona', 'personaId', 'saved']);
    assert.deepEqual(JSON.parse(saved.text), {
      path: reportedFile(home, 'personal'),
      persona: 'Personal',
      personaId: 'personal',
      saved: true,
    });
    // Stored trimmed.
    assert.equal(fs.readFileSync(fingerprintFile(home, 'personal'), 'utf8'), '# Voice\nShort and warm.');
    assert.deepEqual(await tools.json('rillo_list_personas'), {
      personas: [{ id: 'personal', name: 'Personal', active: true, ready: true }],
    });
  });
});

// The transliteration library is loaded on first use; a name in another script
// still gets its Latin file name.
test(
  'a persona named in another script is saved under its Latin spelling',
  { skip: linuxOnly('the Windows build of ICU has no transliteration rules: the name gives "persona"') },
  async () => {
  await withServer(async (tools, home) => {
    const saved = await tools.json('rillo_save_personality', { content: 'work voice', name: '仕事' });
    assert.equal(saved.personaId, 'shi-shi');
    assert.equal(fs.existsSync(fingerprintFile(home, 'shi-shi')), true);
  });
});

test('saving with a name targets the persona of that name or slug, else creates it, and activates it', async () => {
  await withServer(async (tools, home) => {
    await tools.json('rillo_save_personality', { content: 'personal voice' });
    const created = await tools.json('rillo_save_personality', { content: 'team voice', name: ' Team Alpha ' });
    assert.deepEqual(created, {
      path: reportedFile(home, 'team-alpha'),
      persona: 'Team Alpha',
      personaId: 'team-alpha',
      saved: true,
    });
    // Other letter case and the same slug both find it: no third persona.
    for (const name of ['team alpha', 'TEAM-ALPHA']) {
      const again = await tools.json('rillo_save_personality', { content: `v ${name}`, name });
      assert.equal(again.personaId, 'team-alpha');
    }
    assert.equal(fs.readFileSync(fingerprintFile(home, 'team-alpha'), 'utf8'), 'v TEAM-ALPHA');
    // Naming an existing inactive persona makes it active.
    await tools.json('rillo_save_personality', { content: 'personal again', name: 'personal' });
    assert.deepEqual(await tools.json('rillo_list_personas'), {
      personas: [
        { id: 'personal', name: 'Personal', active: true, ready: true },
        { id: 'team-alpha', name: 'Team Alpha', active: false, ready: true },
      ],
    });
    // "é" typed as one character or as "e" and an accent is one name, kept in NFC.
    const cafe = await tools.json('rillo_save_personality', { content: 'café voice', name: 'Cafe\u0301' });
    const again = await tools.json('rillo_save_personality', { content: 'café again', name: 'Café' });
    assert.equal(again.personaId, cafe.personaId);
    assert.equal(again.persona, 'Café');
    await tools.json('rillo_save_personality', { content: 'personal again', name: 'personal' });
    // Without a name, the active persona keeps the fingerprint and stays active.
    const unnamed = await tools.json('rillo_save_personality', { content: 'unnamed' });
    assert.equal(unnamed.personaId, 'personal');
  });
});

test('save_personality refusals: blank content, bad names, the 21st persona', async () => {
  await withServer(async (tools, home) => {
    await tools.fails('rillo_save_personality', { content: ' \n\t ' }, 'content is required.');
    await tools.fails(
      'rillo_save_personality',
      { content: 'x', name: 'a'.repeat(21) },
      'persona name must be at most 20 characters',
    );
    // Zero-width and direction characters alone show nothing.
    for (const name of ['\u200b\u200b', '\u202e', '\ufeff']) {
      await tools.fails('rillo_save_personality', { content: 'x', name }, 'persona name must hold a visible character');
    }
    assert.equal(fs.existsSync(path.join(home.dataDir, 'personas')), false);
    for (let i = 1; i <= 20; i++) {
      await tools.json('rillo_save_personality', { content: `voice ${i}`, name: `Persona ${i}` });
    }
    await tools.fails('rillo_save_personality', { content: 'x', name: 'One Too Many' }, 'persona slot limit reached (20)');
    assert.equal(fs.existsSync(fingerprintFile(home, 'one-too-many')), false);
    const { personas } = await tools.json('rillo_list_personas');
    assert.equal(personas.length, 20);
    assert.equal(personas.find((p) => p.active).id, 'persona-20');
  });
});

test('set_active_persona, delete_persona and rename_persona with their messages', async () => {
  await withServer(async (tools, home) => {
    await tools.json('rillo_save_personality', { content: 'mine', name: 'Personal' });
    // A persona without a fingerprint file yet: not ready.
    await tools.json('rillo_save_personality', { content: 'team', name: 'Team' });
    fs.rmSync(fingerprintFile(home, 'team'));

    await tools.fails('rillo_set_active_persona', { personaId: '  ' }, 'personaId is required.');
    await tools.fails('rillo_set_active_persona', { personaId: 'nobody' }, 'persona not found.');
    assert.deepEqual(await tools.json('rillo_set_active_persona', { personaId: ' personal ' }), {
      activePersonaId: 'personal',
      activePersonaName: 'Personal',
      personalityReady: true,
    });
    const team = await tools.call('rillo_set_active_persona', { personaId: 'team' });
    assert.equal(team.text, '{\n  "activePersonaId": "team",\n  "activePersonaName": "Team",\n  "personalityReady": false\n}');

    await tools.fails('rillo_rename_persona', { personaId: '', name: 'X' }, 'personaId is required.');
    await tools.fails('rillo_rename_persona', { personaId: 'team', name: ' ' }, 'name is required.');
    await tools.fails('rillo_rename_persona', { personaId: 'ghost', name: 'Ghost' }, 'persona not found');
    await tools.fails('rillo_rename_persona', { personaId: 'team', name: 'PERSONAL' }, 'a persona with that name already exists');
    await tools.fails(
      'rillo_rename_persona',
      { personaId: 'team', name: 'b'.repeat(21) },
      'persona name must be at most 20 characters',
    );
    // <, > and & come out escaped; the id never changes.
    const renamed = await tools.call('rillo_rename_persona', { personaId: ' team ', name: ' R&D <core> ' });
    assert.equal(
      renamed.text,
      '{\n  "persona": "R\\u0026D \\u003ccore\\u003e",\n  "personaId": "team",\n  "renamed": true\n}',
    );

    await tools.fails('rillo_delete_persona', { personaId: '\t' }, 'personaId is required.');
    await tools.fails('rillo_delete_persona', { personaId: 'ghost' }, 'persona not found');
    // Deleting the active persona makes the first remaining one active.
    assert.deepEqual(await tools.json('rillo_delete_persona', { personaId: 'team' }), {
      activePersonaId: 'personal',
      activePersonaName: 'Personal',
      deleted: true,
    });
    await tools.fails('rillo_delete_persona', { personaId: 'personal' }, 'cannot delete the last persona');
    assert.equal(fs.readFileSync(fingerprintFile(home, 'personal'), 'utf8'), 'mine');
    assert.deepEqual(await tools.json('rillo_list_personas'), {
      personas: [{ id: 'personal', name: 'Personal', active: true, ready: true }],
    });
  });
});

test('a configuration that cannot be read is reported and left alone', async () => {
  await withServer(async (tools, home) => {
    await tools.json('rillo_save_personality', { content: 'mine' });
    const file = path.join(home.dataDir, 'config.json');
    fs.writeFileSync(file, 'not json');
    await tools.fails('rillo_set_active_persona', { personaId: 'personal' }, 'Could not read config.');
    await tools.fails('rillo_list_personas', undefined, 'Could not read persona fingerprint.');
    const save = await tools.call('rillo_save_personality', { content: 'x', name: 'New' });
    assert.equal(save.isError, true);
    assert.match(save.text, /^invalid JSON/);
    assert.equal((await tools.call('rillo_delete_persona', { personaId: 'personal' })).isError, true);
    assert.equal(fs.readFileSync(file, 'utf8'), 'not json');
    assert.equal(fs.readFileSync(fingerprintFile(home, 'personal'), 'utf8'), 'mine');
  });
});

test('two servers on one folder lose none of each other\'s personas', async () => {
  const home = freshHome();
  const sessions = [await connect(home), await connect(home)];
  try {
    // Ten saves from each, at once: every one answered saved is listed with its text.
    const saves = [];
    for (let i = 0; i < 10; i++) {
      sessions.forEach((session, s) => {
        const name = `S${s} ${i}`;
        saves.push(call(session.client, 'rillo_save_personality', { name, content: `text of ${name}` }));
      });
    }
    const answers = await Promise.all(saves);
    const saved = answers.map((answer) => {
      assert.equal(answer.isError, false, answer.text);
      return JSON.parse(answer.text);
    });
    const listed = JSON.parse((await call(sessions[0].client, 'rillo_list_personas')).text).personas;
    assert.deepEqual(listed.map((p) => p.id).sort(), saved.map((s) => s.personaId).sort());
    for (const { personaId, persona } of saved) {
      assert.equal(fs.readFileSync(fingerprintFile(home, personaId), 'utf8'), `text of ${persona}`);
    }
  } finally {
    await Promise.all(sessions.map((session) => session.close()));
    home.cleanup();
  }
});
