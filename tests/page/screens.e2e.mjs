// Walks every screen of the page in the real window at its minimum size, in
// light and in dark, and saves a picture of each into the build tree
// (page-screenshots/) for review. Checks that nothing spills out of its panel
// and that axe-core finds no serious or critical violation on any screen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { makeDataDir, openWindow, startProviderServer } from './support/window.mjs';
import { PASTED, typeLines } from './support/learn.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

// Elements whose content must stay inside them at 1250×820.
const CONTAINED = ['.panel', '.card', '.target-row', '.hub-row', '.persona-row', '.app-header'];

async function assertNothingSpills(app, screen) {
  const problems = await app.driver.executeScript(
    `const out = [];
     if (document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight) {
       out.push('the document scrolls');
     }
     for (const box of document.querySelectorAll(arguments[0].join(','))) {
       const r = box.getBoundingClientRect();
       if (r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) out.push(box.className + ' leaves the window');
       if (box.scrollWidth > box.clientWidth + 1) out.push(box.className + ' is wider than its box');
     }
     return out;`,
    CONTAINED,
  );
  assert.deepEqual(problems, [], `${screen}: ${problems.join('; ')}`);
}

// The audit leaves out no rule. Parts of the page it leaves out, each with
// its reason:
const AXE_EXCLUDED = [
  // The wizard's miniature of the workspace is a picture (aria-hidden): its
  // unlit columns are dimmed on purpose, and text in a picture is exempt from
  // the contrast minimum.
  ['.workspace-picture', 'a decorative picture of the workspace'],
];

async function shoot(app, name, theme) {
  await assertNothingSpills(app, name);
  const violations = await app.audit({ excluded: AXE_EXCLUDED.map(([css]) => css) });
  assert.deepEqual(violations, [], `${name} in ${theme}: serious or critical accessibility violations`);
  await app.screenshot(`${name}-${theme}`);
}

for (const theme of ['light', 'dark']) {
  test(`every screen in ${theme}`, async () => {
    const data = makeDataDir();
    const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, theme });
    try {
      const size = await app.driver.executeScript('return [innerWidth, innerHeight]');
      assert.deepEqual(size, [1250, 820], 'the window opens at its designed size');
      const dark = await app.driver.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches");
      assert.equal(dark, theme === 'dark');

      await app.waitForText('.wizard-title', 'Write in your voice');
      await shoot(app, 'wizard-1', theme);
      await app.click('#wizard-next');
      await app.waitForText('.wizard-title', 'Connect your AI model');
      await app.type('#wizard-api-key', 'sk-screens');
      await shoot(app, 'wizard-2', theme);
      // A model server of one's own: its address, the models it lists, the test
      await app.select('#wizard-provider', 'custom');
      await app.type('#wizard-endpoint', `${provider.origin}/v1`);
      await app.waitForText('#wizard-model-note', '2 models listed.');
      await app.click('#wizard-test');
      await app.waitForText('#wizard-test-result', 'Custom (OpenAI-compatible) API is reachable');
      await shoot(app, 'wizard-2-own-server', theme);
      await app.select('#wizard-provider', 'openai');
      await app.type('#wizard-api-key', 'sk-screens');
      await app.click('#wizard-next');
      await app.waitForText('.wizard-title', 'Communication fingerprint');
      await app.click('#wizard-create-default');
      await app.waitForText('#wizard-personality-status', /^Replace the sample text under each heading/);
      await shoot(app, 'wizard-3', theme);
      await app.click('#wizard-next');
      await app.waitForText('.wizard-eyebrow', 'Step 4 of 4');
      await shoot(app, 'wizard-4', theme);
      // Unchecked "Don't show this again": the tour comes back at the next start
      if (theme === 'dark') await app.click('#wizard-hide');
      await app.click('#wizard-finish');

      await app.find('#prompt-input');
      await app.waitForProviderReady(12000);
      await shoot(app, 'workspace-idle', theme);

      await app.click('#settings-btn');
      await app.waitForText('#settings-card .view-title', 'Settings');
      await shoot(app, 'settings-hub', theme);
      await app.click('#settings-row-persona-list');
      await app.click('#persona-add');
      await app.type('#new-persona-name', 'Client work');
      await app.click('#persona-create');
      await app.waitForText('.view-title', 'Client work');
      await shoot(app, 'persona-editor', theme);
      // Learn from my messages: what we noticed, then the review
      await app.click('#settings-learn');
      await typeLines(app, '#learn-paste', PASTED);
      await app.click('#learn-read');
      await app.find('#learn-noticed li');
      await shoot(app, 'learn-noticed', theme);
      await provider.reset();
      await provider.script([
        { method: 'POST', status: 200, body: { choices: [{ message: { role: 'assistant', content: '# Client voice\n\n## Tone\nWarm and brief.\n\n## Sign-off\n"Best, Sam"' } }] } },
      ]);
      await app.click('#learn-write');
      await app.find('#learn-review-title');
      await shoot(app, 'learn-review', theme);
      await app.click('#learn-discard');
      await app.click('#learn-back');
      await app.waitForText('.view-title', 'Client work');
      await app.type('#personality-editor', '# Client voice\n\nPolite, precise, no slang.\n');
      await app.click('#personality-save');
      await app.find('#prompt-input');
      await app.click('#settings-btn');
      await app.click('#settings-row-persona-list');
      await app.find('.persona-row[data-persona-id="personal"]');
      await app.click('.persona-row[data-persona-id="personal"] [data-action="delete"]');
      await shoot(app, 'persona-list', theme);
      await app.click('[data-action="cancel-delete"]');
      await app.click('#settings-back');
      await app.click('#settings-row-ai-model');
      await app.find('#settings-provider');
      await shoot(app, 'ai-model', theme);
      await app.click('#settings-back');
      await app.click('#settings-row-agent-access');
      await app.find('#copy-mcp-config');
      await shoot(app, 'agent-access', theme);
      await app.click('#settings-back');
      await app.click('#settings-back');

      // Busy, then the draft
      await app.find('#prompt-input');
      await app.waitForProviderReady(12000);
      await provider.script([
        {
          status: 200,
          delayMs: 3000,
          body: { choices: [{ message: { role: 'assistant', content: 'Hi Ana,\n\nThursday works for me. I will bring the figures.\n\nCheers,\nSam' } }] },
        },
      ]);
      await app.type('#prompt-input', 'Ana asks if we can meet on Thursday instead of Friday. Say yes, I will bring the figures.');
      await app.click('#generate-btn');
      await app.waitForText('#generate-btn', 'Stop');
      await shoot(app, 'workspace-busy', theme);
      await app.waitForText('#output-success', 'Copied to clipboard.', 15000);
      await shoot(app, 'workspace-draft', theme);

      await app.click('#settings-btn');
      await app.click('#settings-row-history');
      await app.find('.history-row');
      await shoot(app, 'history', theme);
      assert.equal(data.readConfig().wizardCompleted === true, theme === 'light');
    } finally {
      await app.close();
      data.remove();
    }
  });
}
