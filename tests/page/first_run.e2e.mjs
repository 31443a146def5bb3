// A new user from the first start through the wizard to a copied draft, in
// the real window against the real native side and the local provider server.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readClipboard, startProviderServer } from './support/window.mjs';

let provider;
let data;

before(async () => {
  provider = await startProviderServer();
  data = makeDataDir();
});

after(() => {
  provider?.stop();
  data?.remove();
});

test('first start: wizard, fingerprint, provider, then a draft copied to the clipboard', async () => {
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, openFile: data.file('no-such.md') });
  try {
    // Step 1
    await app.waitForText('.wizard-title', 'Write in your voice');
    assert.equal(await app.exists('#wizard-back'), false, 'no Back on the first step');
    assert.equal(await app.attr('#wizard-progress .progress-dot:nth-child(1)', 'aria-label'), 'Step 1 of 4');
    await app.click('#wizard-next');

    // Step 2: the provider, before the fingerprint (learning needs one)
    await app.waitForText('.wizard-title', 'Connect your AI model');
    assert.equal(await app.value('#wizard-provider'), 'openai');
    const offered = await app.driver.executeScript(
      "return [...document.querySelectorAll('#wizard-provider option')].map((o) => o.value)");
    assert.deepEqual(offered, ['openai', 'anthropic', 'xai', 'google', 'kimi', 'qwen', 'deepseek', 'custom']);
    assert.equal(await app.value('#wizard-model'), 'gpt-6.1-sol');
    assert.equal(await app.attr('#wizard-api-key', 'type'), 'password');
    await app.click('#wizard-api-key-toggle');
    assert.equal(await app.attr('#wizard-api-key', 'type'), 'text');
    assert.equal(await app.attr('#wizard-api-key-toggle', 'aria-label'), 'Hide API key');
    await app.type('#wizard-api-key', '   ');
    await app.click('#wizard-next');
    await app.waitForText('#wizard-error', 'Add an API key for your selected provider.');
    await app.select('#wizard-model', 'gpt-6-luna');
    await app.type('#wizard-api-key', '  sk-first-run  ');
    await app.click('#wizard-test');
    await app.waitForText('#wizard-test-result', 'OpenAI API is reachable');
    assert.match(await app.attr('#wizard-test-result', 'class'), /message-success/);
    await app.click('#wizard-next');

    // Step 3: nothing chosen yet, a cancelled import changes nothing
    await app.waitForText('#wizard-personality-status', 'Choose one option to continue.');
    await app.click('#wizard-next');
    await app.waitForText('#wizard-error', 'Learn a communication fingerprint, start from the template, or import a file to continue.');
    await app.click('#wizard-import-md');
    await app.driver.sleep(500);
    assert.equal(await app.text('#wizard-personality-status'), 'Choose one option to continue.');
    assert.equal(await app.isShown('#wizard-error'), false, 'a cancelled import shows no error');
    // The template says plainly what to edit, right where it is edited
    await app.click('#wizard-create-default');
    await app.waitForText('#wizard-personality-status',
      'Replace the sample text under each heading — Tone, Vocabulary, Formatting preferences and Examples — with how you write, and delete the first paragraph. Continue saves it.');
    assert.match(await app.value('#wizard-template-editor'), /^# My Writing Voice/);
    const lines = await app.driver.executeScript(
      "const e = document.getElementById('wizard-template-editor'); return Math.floor(e.clientHeight / parseFloat(getComputedStyle(e).lineHeight))");
    assert.ok(lines >= 10, `the template editor shows ${lines} lines, not a glimpse`);
    await app.screenshot('wizard-template-light');
    await app.click('#wizard-next');

    // Step 4: the workspace picture, all three columns
    await app.waitForText('.wizard-title', 'Draft in three columns');
    for (const lit of ['target', 'input', 'output']) {
      assert.equal(await app.exists(`.workspace-picture .mini-${lit}.is-lit`), true, `${lit} column lit`);
    }
    assert.equal(await app.attr('.workspace-picture', 'aria-hidden'), 'true');
    // Back to step 2 shows what was chosen; Continue saves it again
    await app.click('#wizard-back');
    await app.click('#wizard-back');
    await app.waitForText('.wizard-title', 'Connect your AI model');
    assert.equal(await app.value('#wizard-model'), 'gpt-6-luna');
    assert.equal(await app.value('#wizard-api-key'), '  sk-first-run  ');
    // A double click on Continue moves one step, not two
    await app.driver.executeScript("const next = document.getElementById('wizard-next'); next.click(); next.click();");
    await app.waitForText('.wizard-title', 'Communication fingerprint');
    await app.driver.sleep(500);
    assert.equal(await app.text('.wizard-title'), 'Communication fingerprint');
    assert.equal(await app.isShown('#wizard-error'), false);
    assert.match(await app.value('#wizard-template-editor'), /^# My Writing Voice/, 'the template is still there to edit');
    await app.click('#wizard-next');
    await app.waitForText('.wizard-title', 'Draft in three columns');
    assert.equal(await app.driver.executeScript("return document.getElementById('wizard-hide').checked"), true);
    assert.equal(await app.text('#wizard-finish'), 'Start drafting');
    await app.click('#wizard-finish');

    // The workspace: the stored settings are what the user chose
    await app.find('#prompt-input');
    const config = (await app.call('GetConfig')).value;
    assert.equal(config.wizardCompleted, true);
    assert.equal(config.providers.openai.apiKey, 'sk-first-run');
    assert.equal(config.providers.openai.model, 'gpt-6-luna');
    assert.equal(await app.text('#app-status'), 'OpenAI · GPT-6 Luna');
    // The template is not a usable fingerprint yet: Generate says so beside
    // it, with the way to fix it
    await app.waitForText('#input-hint', 'Edit the default personal template in Settings → Communication fingerprint.');
    assert.equal(await app.isEnabled('#generate-btn'), false);
    await app.waitForText('#generate-blocker-text', 'The Personal fingerprint is still the template.');
    assert.equal(await app.text('#generate-blocker-action'), 'Learn or edit the fingerprint');
    await app.screenshot('workspace-blocked-light');

    // The action opens the fingerprint itself; a ready save returns to the workspace
    await app.click('#generate-blocker-action');
    await app.waitForText('.view-title', 'Personal');
    await app.type('#personality-editor', READY_FINGERPRINT);
    await app.click('#personality-save');
    await app.find('#prompt-input');
    await app.waitForProviderReady();
    assert.equal(await app.attr('#api-status', 'aria-label'), 'Ready for input');
    assert.equal(await app.isShown('#input-hint'), false);

    // Blank input is refused without a call
    await app.type('#prompt-input', '\n \n');
    await app.click('#generate-btn');
    await app.waitForText('#input-error', 'Add your prompt or conversation context before generating.');
    await provider.reset();

    // A draft, shown and copied
    await app.type('#prompt-input', 'Can we move Thursday to Friday?');
    await app.click('#generate-btn');
    await app.waitForText('#output-success', 'Copied to clipboard.', 15000);
    const draft = await app.value('#prompt-output');
    assert.match(draft, /Test draft from gpt-6-luna/);
    assert.equal(readClipboard(), draft);
    assert.equal(await app.text('#generate-btn'), 'Generate');
    assert.equal(await app.isEnabled('#copy-btn'), true);
    assert.equal(await app.isEnabled('#reset-btn'), false, 'reset is off right after a draft');
    const sent = (await provider.requests()).filter((r) => r.path.includes('chat/completions'));
    assert.equal(sent.length, 1);
    assert.match(sent[0].body, /Can we move Thursday to Friday\?/);

    // Edit, reset, copy again
    await (await app.find('#prompt-output')).sendKeys(' Extra words.');
    assert.equal(await app.isShown('#output-success'), false, 'an edit clears the success line');
    assert.equal(await app.isEnabled('#reset-btn'), true);
    await app.click('#reset-btn');
    assert.equal(await app.value('#prompt-output'), draft);
    assert.equal(await app.isEnabled('#reset-btn'), false);
    await app.click('#copy-btn');
    await app.waitForText('#output-success', 'Copied to clipboard.');

    // Ctrl+Enter drafts too; plain Enter only starts a new line
    await app.click('#target-list .target-row[data-target="message-reply"]');
    await (await app.find('#prompt-input')).sendKeys(Key.ENTER, 'second line');
    assert.match(await app.value('#prompt-input'), /\nsecond line$/);
    await (await app.find('#prompt-input')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.waitFor(
      "return document.getElementById('prompt-output').value !== '' && !document.getElementById('generate-btn').disabled",
      'the second draft',
      15000,
    );
    assert.doesNotMatch(await app.value('#prompt-input'), /\n$/, 'the shortcut adds no new line');
    const second = (await provider.requests()).filter((r) => r.path.includes('chat/completions')).at(-1);
    assert.match(second.body, /second line/);
  } finally {
    await app.close();
  }

  // The next start opens the workspace directly
  const again = await openWindow({ dataDir: data, providerOrigin: provider.origin, firstScreen: '#prompt-input' });
  await again.close();
});
