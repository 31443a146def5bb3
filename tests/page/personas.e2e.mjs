// Personas in the real window: creating, switching, editing, importing and
// deleting, the name rules and the 20-slot limit.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

const row = (id) => `.persona-row[data-persona-id="${id}"]`;

async function openPersonaList(app) {
  await app.click('#settings-btn');
  await app.click('#settings-row-persona-list');
  await app.waitForText('#persona-list-mount .slot-count', /of 20 slots used$/);
}

test('create, edit, import, switch and delete personas', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const imported = data.file('voice.md');
  writeFileSync(imported, '# Imported voice\n\nDry humour, <b>no</b> emojis & short lines.\n');
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, openFile: imported });
  try {
    // One persona: its name, no drop-down
    await app.waitForText('#output-persona-switch', 'Personal');
    assert.equal(await app.exists('#workspace-persona-select'), false);

    await openPersonaList(app);
    assert.equal(await app.text('#persona-list-mount .slot-count'), '1 of 20 slots used');
    assert.equal(await app.exists(`${row('personal')} .badge`), false, 'a ready persona has no badge');

    // Name rules: blank refused before any call; the field holds at most 20 characters
    await app.click('#persona-add');
    await app.type('#new-persona-name', '    ');
    await app.click('#persona-create');
    await app.waitForText('#settings-error', 'Persona name is required.');
    await app.type('#new-persona-name', 'A name far longer than twenty');
    assert.equal((await app.value('#new-persona-name')).length, 20);
    // Cancel closes the form and clears the error
    await app.click('#persona-add-cancel');
    // The list is drawn again from the native side: wait for it
    await app.waitFor("return !document.getElementById('new-persona-name')", 'the form to close', 10000);
    assert.equal(await app.isShown('#settings-error'), false);

    // Create "Team" (sent trimmed): it opens in the editor with the template and becomes active
    await app.click('#persona-add');
    await app.type('#new-persona-name', '  Team  ');
    await app.click('#persona-create');
    await app.waitForText('.view-title', 'Team');
    assert.match(await app.value('#personality-editor'), /^# My Writing Voice/);
    // Saving the untouched template stores it and stays
    await app.click('#personality-save');
    await app.waitForText('#settings-error', 'Saved — edit the template placeholders, then save again.');
    assert.equal(await app.exists('#personality-editor'), true);
    // Import replaces the text with the file's content, escaped on screen
    await app.click('#settings-import-md');
    await app.waitFor("return document.getElementById('personality-editor').value.startsWith('# Imported voice')", 'imported text');
    assert.equal(await app.value('#personality-editor'), '# Imported voice\n\nDry humour, <b>no</b> emojis & short lines.\n');
    assert.equal(await app.isShown('#settings-error'), false, 'import clears the error');

    // Back (unsaved edits dropped) to the list: Team is active and ready now (the import stored it)
    await app.click('#settings-back');
    await app.waitForText('#persona-list-mount .slot-count', '2 of 20 slots used');
    assert.equal(await app.driver.executeScript(`return document.querySelector('${row('team')} input').checked`), true);
    assert.equal(await app.exists(`${row('team')}.is-active`), true);

    // A duplicate name is refused by the native side, shown as it is
    await app.click('#persona-add');
    await app.type('#new-persona-name', 'TEAM');
    await app.click('#persona-create');
    await app.waitForText('#settings-error', 'a persona with that name already exists');

    // Delete confirmation moves between rows; Cancel keeps the persona
    await app.click(`${row('personal')} [data-action="delete"]`);
    await app.waitForText(`${row('personal')} .confirm-text`, 'Delete Personal?');
    assert.equal(await app.isShown('#settings-error'), false, 'Delete clears the error');
    await app.click(`${row('team')} [data-action="delete"]`);
    await app.waitForText(`${row('team')} .confirm-text`, 'Delete Team?');
    assert.equal(await app.exists(`${row('personal')} .confirm-text`), false);
    await app.click(`${row('team')} [data-action="cancel-delete"]`);
    await app.find(`${row('team')} [data-action="delete"]`);

    // Choosing the radio button makes Personal active
    await app.click(`${row('personal')} input[type="radio"]`);
    await app.waitFor(`return document.querySelector('${row('personal')}').classList.contains('is-active')`, 'Personal active');
    assert.equal(data.readConfig().activePersonaId, 'personal');

    // The workspace offers both; switching there makes Team active
    await app.click('#settings-back');
    await app.click('#settings-back');
    await app.find('#workspace-persona-select');
    assert.equal(await app.value('#workspace-persona-select'), 'personal');
    await app.select('#workspace-persona-select', 'team');
    await app.waitFor("return document.getElementById('workspace-persona-select').value === 'team'", 'team selected');
    await app.driver.wait(async () => data.readConfig().activePersonaId === 'team', 5000);

    // Confirm deletes Team; the last persona cannot be deleted
    await openPersonaList(app);
    await app.click(`${row('team')} [data-action="delete"]`);
    await app.click(`${row('team')} [data-action="confirm"]`);
    await app.waitForText('#persona-list-mount .slot-count', '1 of 20 slots used');
    await app.click(`${row('personal')} [data-action="delete"]`);
    await app.click(`${row('personal')} [data-action="confirm"]`);
    await app.waitForText('#settings-error', 'cannot delete the last persona');
    assert.equal(await app.exists(`${row('personal')} .confirm-text`), true, 'the confirmation stays');

    // The message belongs to the list: the hub does not show it
    await app.click('#settings-back');
    await app.waitForText('#settings-card .view-title', 'Settings');
    assert.equal(await app.isShown('#settings-error'), false);
  } finally {
    await app.close();
    data.remove();
  }
});

test('twenty personas fill every slot; a cancelled import changes nothing', async () => {
  const personas = Array.from({ length: 20 }, (_, i) => ({ id: `p${i + 1}`, name: `Persona ${i + 1}` }));
  const data = makeDataDir({ config: readyConfig({ personas, active: 'p2' }), personas: { p2: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, openFile: data.file('missing.md') });
  try {
    await openPersonaList(app);
    assert.equal(await app.text('#persona-list-mount .slot-count'), '20 of 20 slots used');
    assert.equal(await app.exists('#persona-add'), false);
    assert.equal(await app.count('.persona-row'), 20);
    assert.equal(await app.text(`${row('p20')} .persona-row-name`), 'Persona 20');
    assert.equal(await app.exists(`${row('p1')} .badge`), true, 'not customized');

    await app.click(`${row('p2')} [data-action="edit"]`);
    await app.waitForText('.view-title', 'Persona 2');
    const before = await app.value('#personality-editor');
    await app.click('#settings-import-md');
    await app.driver.sleep(700);
    assert.equal(await app.value('#personality-editor'), before);
    assert.equal(await app.isShown('#settings-error'), false);
    // A blank editor cannot be saved
    await app.type('#personality-editor', '  \n ');
    await app.click('#personality-save');
    await app.waitForText('#settings-error', 'Communication fingerprint cannot be empty.');
  } finally {
    await app.close();
    data.remove();
  }
});
