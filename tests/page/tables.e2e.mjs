// What the page shows about versions, targets, tones and persona limits comes
// from the program it runs in: a build linked as another version shows that
// version, and every row matches the program's own tables.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

const OTHER = process.env.RILLO_OTHER_VERSION_APP;

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

test('the version, targets, tones and persona limits are the program\'s own', async () => {
  assert.ok(OTHER, 'RILLO_OTHER_VERSION_APP names a build linked as another version');
  const version = execFileSync(OTHER, ['--version'], { encoding: 'utf8' }).trim().replace(/^tessaly-rillo /, '');
  assert.notEqual(version, execFileSync(process.env.RILLO_APP, ['--version'], { encoding: 'utf8' }).trim().replace(/^tessaly-rillo /, ''));

  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, binary: OTHER });
  try {
    await app.find('#prompt-input');
    assert.equal(await app.text('#app-plan-version-slot'), `v${version}`);
    assert.equal(await app.attr('#app-plan-meta', 'aria-label'), `Version v${version}`);

    const { value: tables } = await app.call('GetPageTables');
    assert.equal(tables.version, version);
    const shown = await app.driver.executeScript(`
      return {
        targets: [...document.querySelectorAll('.target-row')].map((row) => ({
          id: row.dataset.target,
          label: row.querySelector('.target-label').textContent,
          description: document.getElementById(row.getAttribute('aria-describedby')).textContent,
        })),
        tones: [...document.querySelectorAll('.tone-btn')].map((b) => ({ id: b.dataset.tone, label: b.getAttribute('aria-label') })),
      };`);
    assert.deepEqual(shown.targets, tables.targets.map(({ id, label, description }) => ({ id, label, description })));
    assert.deepEqual(tables.targets.map((t) => t.lengthHint), [0, 280, 0, 1000]);
    assert.deepEqual(shown.tones, tables.tones);
    assert.deepEqual(
      shown.targets.map((t) => t.id),
      ['email', 'social-post', 'thread-reply', 'message-reply'],
    );
    assert.equal(tables.defaultTone, 'fingerprint');
    assert.equal(await app.attr(`.tone-btn[data-tone="${tables.defaultTone}"]`, 'aria-checked'), 'true');

    // The persona limits
    await app.click('#settings-btn');
    await app.click('#settings-row-persona-list');
    await app.waitForText('#persona-list-mount .slot-count', `1 of ${tables.personaSlots} slots used`);
    await app.click('#persona-add');
    await app.type('#new-persona-name', 'x'.repeat(tables.personaNameLimit + 5));
    assert.equal(await app.value('#new-persona-name'), 'x'.repeat(tables.personaNameLimit));
    assert.deepEqual([tables.personaSlots, tables.personaNameLimit], [20, 20]);
  } finally {
    await app.close();
    data.remove();
  }
});
