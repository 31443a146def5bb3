// Start-up with a config.json that cannot be read: a screen that says why,
// where the file is and what to do, with Retry, instead of a blank window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

for (const theme of ['light', 'dark']) {
  test(`an unreadable config.json shows its path and a working Retry (${theme})`, async () => {
    const broken = '{ "wizardCompleted": true, ';
    const data = makeDataDir({ config: broken });
    const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, theme, firstScreen: '#startup-error' });
    try {
      await app.waitForText('#startup-error-title', 'Your settings could not be read');
      assert.notEqual((await app.text('#startup-error-message')).trim(), '');
      assert.equal(await app.value('#startup-config-path'), join(data.data, 'config.json'));
      await app.screenshot(`startup-error-${theme}`);

      // Retry with the file still broken stays on this screen
      await app.click('#startup-retry');
      await app.waitFor("return document.getElementById('startup-retry')?.disabled === false", 'retry ready');

      // Repaired: Retry opens the workspace; nothing overwrote the user's file before that
      assert.equal(readFileSync(join(data.data, 'config.json'), 'utf8'), broken);
      writeFileSync(join(data.data, 'config.json'), JSON.stringify(readyConfig()));
      await app.click('#startup-retry');
      await app.find('#prompt-input');
    } finally {
      await app.close();
      data.remove();
    }
  });
}
