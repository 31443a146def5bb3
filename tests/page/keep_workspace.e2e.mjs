// The workspace keeps the user's work in the real window: across Settings,
// through a draft that ends on another screen, and across a restart.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

const TWO_PERSONAS = [
  { id: 'personal', name: 'Personal' },
  { id: 'team', name: 'Team' },
];

function workspaceFile(data) {
  const path = join(data.data, 'workspace.json');
  return {
    path,
    read: () => (existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null),
  };
}

async function waitForStored(app, file, check, what) {
  await app.driver.wait(async () => {
    try {
      return check(file.read() ?? {});
    } catch {
      return false; // read between the rename's steps is not possible, but a partial test file is
    }
  }, 8000, `workspace.json never held ${what}`);
}

const pressed = (app, css) => app.attr(css, 'aria-checked');

test('the workspace survives Settings, a draft finishing there, and a restart', async () => {
  const data = makeDataDir({
    config: readyConfig({ personas: TWO_PERSONAS }),
    personas: { personal: READY_FINGERPRINT, team: READY_FINGERPRINT },
  });
  const file = workspaceFile(data);
  let app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForProviderReady(12000);
    await provider.reset();
    await app.click('.target-row[data-target="thread-reply"]');
    await app.click('.tone-btn[data-tone="direct"]');
    await app.type('#prompt-input', 'Reply to Ana: Friday works');

    // While the draft is written, what it is made for cannot change
    await provider.script([
      { method: 'POST', status: 200, delayMs: 3000, body: { choices: [{ message: { role: 'assistant', content: 'Hi Ana, Friday works.' } }] } },
    ]);
    await app.click('#generate-btn');
    await app.waitForText('#generate-btn', 'Stop');
    assert.equal(await app.attr('#target-list', 'aria-disabled'), 'true');
    assert.equal(await app.attr('.target-row[data-target="email"]', 'aria-disabled'), 'true');
    assert.equal(await app.isEnabled('.tone-btn[data-tone="friendly"]'), false);
    assert.equal(await app.attr('.tone-btn[data-tone="friendly"]', 'aria-disabled'), 'true');
    assert.equal(await app.isEnabled('#workspace-persona-select'), false);
    assert.equal(await app.attr('#workspace-persona-select', 'aria-disabled'), 'true');
    await app.driver.executeScript("document.querySelector('.target-row[data-target=\"email\"]').click()");
    assert.equal(await pressed(app, '.target-row[data-target="thread-reply"]'), 'true');
    assert.equal(await app.attr('.panel-output', 'data-state'), 'drafting');
    await app.screenshot('keep-workspace-drafting-light');

    // The draft ends while Settings is open, and is there on the way back
    await app.click('#settings-btn');
    await app.find('#settings-row-history');
    await waitForStored(app, file, (w) => w.output === 'Hi Ana, Friday works.', 'the finished draft');
    await app.click('#settings-back');
    await app.waitFor("return document.getElementById('prompt-output')?.value === 'Hi Ana, Friday works.'", 'the draft shown');
    assert.equal(await app.value('#prompt-input'), 'Reply to Ana: Friday works');
    assert.equal(await pressed(app, '.target-row[data-target="thread-reply"]'), 'true');
    assert.equal(await pressed(app, '.tone-btn[data-tone="direct"]'), 'true');
    assert.equal(await app.text('#generate-btn'), 'Generate');
    assert.equal(await app.attr('#target-list', 'aria-disabled'), 'false');
    assert.equal(await app.isEnabled('#workspace-persona-select'), true);
    assert.equal(await app.attr('.panel-output', 'data-state'), 'done');

    // Edits are kept on disk after a pause in typing, privately
    await app.type('#prompt-output', ' See you then.', { clear: false });
    await app.type('#prompt-input', ' and bring the slides', { clear: false });
    await waitForStored(app, file, (w) => w.input.endsWith('bring the slides') && w.output.endsWith('See you then.'), 'the edits');
    assert.equal(statSync(file.path).mode & 0o777, 0o600);
    assert.deepEqual(file.read(), {
      input: 'Reply to Ana: Friday works and bring the slides',
      output: 'Hi Ana, Friday works. See you then.',
      draft: 'Hi Ana, Friday works.',
      targetId: 'thread-reply',
      toneId: 'direct',
      personaId: 'personal',
    });

    // Absurd input is refused with a clear message; the kept workspace stays
    const huge = await app.call('SaveWorkspace', { ...file.read(), input: 'x'.repeat(3 * 1024 * 1024) });
    assert.equal(huge.error.message, 'Too much text to keep: the input and output together must stay under 2 MB.');
    assert.equal(huge.error.kind, 'too-large');
    assert.equal(file.read().input, 'Reply to Ana: Friday works and bring the slides');
    await app.close();

    // A restart finds everything again, and Reset still knows the draft
    app = await openWindow({ dataDir: data, providerOrigin: provider.origin, firstScreen: '#prompt-output' });
    await app.waitFor("return document.getElementById('prompt-output').value === 'Hi Ana, Friday works. See you then.'", 'the kept output');
    assert.equal(await app.value('#prompt-input'), 'Reply to Ana: Friday works and bring the slides');
    assert.equal(await pressed(app, '.target-row[data-target="thread-reply"]'), 'true');
    assert.equal(await pressed(app, '.tone-btn[data-tone="direct"]'), 'true');
    await app.click('#reset-btn');
    assert.equal(await app.value('#prompt-output'), 'Hi Ana, Friday works.');
    await app.close();

    // A damaged file is an empty workspace, without a word about it
    writeFileSync(file.path, '{"input": "half a fi', { mode: 0o600 });
    app = await openWindow({ dataDir: data, providerOrigin: provider.origin, firstScreen: '#prompt-output' });
    assert.equal(await app.value('#prompt-input'), '');
    assert.equal(await app.value('#prompt-output'), '');
    assert.equal(await pressed(app, '.target-row[data-target="email"]'), 'true');
    assert.equal(await app.isShown('#input-error'), false);
    assert.equal(await app.exists('.dialog'), false);
  } finally {
    await app.close();
    data.remove();
  }
});
