// Settings never throws away what the user wrote or kept, in the real window:
// the fingerprint editor (template, Back, Ctrl+S), Add persona and Clear
// history.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

const focusedId = (app) => app.driver.executeScript('return document.activeElement?.id ?? null');
const pressKey = async (app, ...keys) => app.driver.actions().sendKeys(...keys).perform();

test('the fingerprint editor writes only on Save and asks before dropping edits', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const onDisk = () => readFileSync(join(data.data, 'personas', 'personal.md'), 'utf8');
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.click('#settings-btn');
    await app.click('#settings-row-persona-list');

    // Add persona puts the cursor in the name field
    await app.click('#persona-add');
    await app.find('#new-persona-name');
    await app.driver.wait(async () => (await focusedId(app)) === 'new-persona-name', 3000, 'focus in the name field');
    await app.click('#persona-add-cancel');

    await app.click('.persona-row[data-persona-id="personal"] [data-action="edit"]');
    await app.waitForText('.view-title', 'Personal');
    assert.equal(await app.value('#personality-editor'), READY_FINGERPRINT);

    // The template asks before replacing other text; Escape keeps the text
    await app.click('#settings-create-default');
    await app.waitForText('#dialog-title', 'Replace the fingerprint text?');
    assert.equal(await app.attr('#dialog', 'role'), 'alertdialog');
    await app.screenshot('keep-edits-template-dialog-light');
    await pressKey(app, Key.ESCAPE);
    await app.waitFor("return !document.querySelector('.dialog')", 'the dialog closed');
    assert.equal(await app.value('#personality-editor'), READY_FINGERPRINT);
    // Replace fills the editor only
    await app.click('#settings-create-default');
    await app.click('#dialog-choice-replace');
    await app.waitFor("return document.getElementById('personality-editor').value.startsWith('# My Writing Voice')", 'the template');
    assert.equal(onDisk(), READY_FINGERPRINT, 'nothing written before Save');

    // Back with unsaved changes: Save / Discard / Cancel, focus on Save, Escape = Cancel
    await app.click('#settings-back');
    await app.waitForText('#dialog-title', 'Save changes?');
    const labels = await app.driver.executeScript(
      "return [...document.querySelectorAll('.dialog-actions button')].map((b) => b.textContent.trim())",
    );
    assert.deepEqual(labels, ['Save', 'Discard', 'Cancel']);
    assert.equal(await focusedId(app), 'dialog-choice-save');
    // Tab stays inside the dialog
    await pressKey(app, Key.TAB, Key.TAB, Key.TAB);
    assert.equal(await focusedId(app), 'dialog-choice-save');
    await pressKey(app, Key.ESCAPE);
    await app.waitFor("return !document.querySelector('.dialog')", 'the dialog closed');
    assert.match(await app.value('#personality-editor'), /^# My Writing Voice/);
    // Discard: back to the list, the saved text untouched
    await app.click('#settings-back');
    await app.click('#dialog-choice-discard');
    await app.waitForText('#persona-list-mount .slot-count', '1 of 20 slots used');
    assert.equal(onDisk(), READY_FINGERPRINT);

    // Ctrl+S saves and stays; Back then leaves without asking
    await app.click('.persona-row[data-persona-id="personal"] [data-action="edit"]');
    await app.waitFor(`return document.getElementById('personality-editor')?.value === ${JSON.stringify(READY_FINGERPRINT)}`, 'the saved text');
    const editor = await app.find('#personality-editor');
    await editor.sendKeys(Key.END, 'Never uses exclamation marks.', Key.chord(Key.CONTROL, 's'));
    await app.waitForText('#personality-saved', 'Saved.');
    assert.equal(onDisk(), `${READY_FINGERPRINT}Never uses exclamation marks.`);
    assert.equal(await app.exists('#personality-editor'), true);
    await app.click('#settings-back');
    await app.waitForText('#persona-list-mount .slot-count', '1 of 20 slots used');
    assert.equal(await app.exists('.dialog'), false);

    // Back, then Save in the dialog: written, and on to the list
    await app.click('.persona-row[data-persona-id="personal"] [data-action="edit"]');
    await app.find('#personality-editor');
    await app.type('#personality-editor', 'Dry and brief, never flowery.');
    await app.click('#settings-back');
    await app.click('#dialog-choice-save');
    await app.waitForText('#persona-list-mount .slot-count', '1 of 20 slots used');
    assert.equal(onDisk(), 'Dry and brief, never flowery.');
  } finally {
    await app.close();
    data.remove();
  }
});

test('Clear history is off when there is nothing, and asks first', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, theme: 'dark' });
  try {
    await app.click('#settings-btn');
    await app.click('#settings-row-history');
    await app.waitForText('#history-list', 'No drafts yet. Generated drafts will appear here.');
    assert.equal(await app.isEnabled('#history-clear'), false);
    await app.click('#history-back');
    await app.click('#settings-back');

    await app.waitForProviderReady(12000);
    await app.type('#prompt-input', 'A note for the history');
    await app.click('#generate-btn');
    await app.waitForText('#output-success', 'Copied to clipboard.', 15000);

    await app.click('#settings-btn');
    await app.click('#settings-row-history');
    await app.waitFor("return document.querySelectorAll('#history-list .history-row').length === 1", 'one row');
    assert.equal(await app.isEnabled('#history-clear'), true);
    await app.click('#history-clear');
    await app.waitForText('#dialog-title', 'Clear draft history?');
    assert.equal(await focusedId(app), 'dialog-choice-cancel');
    await app.screenshot('keep-edits-clear-history-dark');
    await app.click('#dialog-choice-cancel');
    assert.equal(await app.count('#history-list .history-row'), 1);
    assert.equal((await app.call('ListHistory', 10)).value.length, 1);

    await app.click('#history-clear');
    await app.click('#dialog-choice-clear');
    await app.waitForText('#history-list', 'No drafts yet. Generated drafts will appear here.');
    assert.equal(await app.isEnabled('#history-clear'), false);
    assert.equal((await app.call('ListHistory', 10)).value.length, 0);
  } finally {
    await app.close();
    data.remove();
  }
});
