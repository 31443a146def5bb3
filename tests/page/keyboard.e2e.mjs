// The page by keyboard alone in the real window: where focus starts, the
// Target and Tone radio groups, the focus ring, and Escape in Settings.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

// What has focus, as a short selector.
const focused = (app) =>
  app.driver.executeScript(`const e = document.activeElement;
    if (e.dataset.target) return 'target:' + e.dataset.target;
    if (e.dataset.tone) return 'tone:' + e.dataset.tone;
    return e.id ? '#' + e.id : e.tagName.toLowerCase();`);

// Keys typed into whatever has focus, as the user types them.
const press = async (app, ...keys) => (await app.driver.switchTo().activeElement()).sendKeys(...keys);

// The focused element's ring: its style, colour, and contrast against the
// panel it sits on; and the border colour a selected row has.
const ringOf = (app) =>
  app.driver.executeScript(`
    const rgb = (text) => text.match(/[\\d.]+/g).slice(0, 3).map(Number);
    const lum = (c) => { const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    const e = document.activeElement;
    const style = getComputedStyle(e);
    const panel = getComputedStyle(e.closest('.panel')).backgroundColor;
    const [hi, lo] = [lum(rgb(style.outlineColor)), lum(rgb(panel))].sort((a, b) => b - a);
    return { style: style.outlineStyle, width: style.outlineWidth, colour: style.outlineColor,
      contrast: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100,
      selectedBorder: getComputedStyle(document.querySelector('.target-row.is-selected')).borderColor };`);

test('radio groups, the focus ring and where focus starts', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.find('#prompt-input');
    assert.equal(await focused(app), '#prompt-input', 'the Input has focus when the workspace opens');

    // Each group is one tab stop: the chosen radio; the info badges are none
    assert.equal(await app.attr('#target-list', 'role'), 'radiogroup');
    assert.equal(await app.attr('#tone-picker', 'role'), 'radiogroup');
    assert.deepEqual(
      await app.driver.executeScript(
        "return [...document.querySelectorAll('#target-list [tabindex=\"0\"], #target-list .info-badge[tabindex], #tone-picker [tabindex=\"0\"]')].map((e) => e.dataset.target ?? e.dataset.tone ?? e.className)",
      ),
      ['email', 'fingerprint'],
    );
    await press(app, Key.chord(Key.SHIFT, Key.TAB));
    assert.equal(await focused(app), '#settings-btn');
    await press(app, Key.chord(Key.SHIFT, Key.TAB));
    assert.equal(await focused(app), 'tone:fingerprint');
    await press(app, Key.chord(Key.SHIFT, Key.TAB));
    assert.equal(await focused(app), 'target:email');

    // The badge's text is the radio's description
    const row = '.target-row[data-target="email"]';
    assert.equal(await app.attr(row, 'role'), 'radio');
    assert.equal(await app.attr(row, 'aria-checked'), 'true');
    const described = await app.driver.executeScript(
      'return document.getElementById(document.activeElement.getAttribute("aria-describedby")).textContent',
    );
    assert.equal(described, 'Full email with greeting and sign-off');

    // The focus ring: solid, 3:1 against the panel, not the selection's colour
    const ring = await ringOf(app);
    assert.equal(ring.style, 'solid');
    assert.equal(ring.width, '2px');
    assert.ok(ring.contrast >= 3, `ring contrast ${ring.contrast}:1`);
    assert.notEqual(ring.colour, ring.selectedBorder);
    await app.screenshot('keyboard-target-focus-light');

    // Arrows move the choice (and wrap); the Input follows the target
    await press(app, Key.ARROW_DOWN);
    assert.equal(await focused(app), 'target:social-post');
    assert.equal(await app.attr('.target-row[data-target="social-post"]', 'aria-checked'), 'true');
    assert.equal(await app.attr(row, 'aria-checked'), 'false');
    assert.equal(await app.attr(row, 'tabindex'), '-1');
    assert.equal(await app.text('#input-subtitle'), 'Your idea, notes, or draft hooks for the post.');
    await press(app, Key.ARROW_UP, Key.ARROW_UP);
    assert.equal(await focused(app), 'target:message-reply');
    assert.equal(await app.text('#input-subtitle'), 'The chat or DM you are replying to.');

    // Tab leaves the group for the tone group; arrows choose and store the tone
    await press(app, Key.TAB);
    assert.equal(await focused(app), 'tone:fingerprint');
    await press(app, Key.ARROW_RIGHT, Key.ARROW_RIGHT);
    assert.equal(await focused(app), 'tone:friendly');
    assert.equal(await app.attr('.tone-btn[data-tone="friendly"]', 'aria-checked'), 'true');
    assert.equal(await app.attr('.tone-btn[data-tone="fingerprint"]', 'aria-checked'), 'false');
    await app.driver.wait(async () => data.readConfig().activeTone === 'friendly', 5000);
    await press(app, Key.ARROW_LEFT, Key.ARROW_LEFT, Key.ARROW_LEFT);
    assert.equal(await focused(app), 'tone:direct');
    await app.screenshot('keyboard-tone-focus-light');
  } finally {
    await app.close();
    data.remove();
  }
});

test('Escape closes what is open in Settings, then leaves it', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.click('#settings-btn');
    await app.click('#settings-row-ai-model');
    await app.find('#settings-provider');
    await press(app, Key.ESCAPE);
    await app.waitForText('#settings-card .view-title', 'Settings');

    // The add form and the delete question close first
    await app.click('#settings-row-persona-list');
    await app.click('#persona-add');
    await app.type('#new-persona-name', 'Half typed');
    await press(app, Key.ESCAPE);
    await app.waitFor("return !document.getElementById('new-persona-name') && !!document.getElementById('persona-add')", 'the add form to close');
    assert.equal(await app.text('#settings-card .view-title'), 'Communication fingerprint');
    await app.click('.persona-row[data-persona-id="personal"] [data-action="delete"]');
    await app.waitForText('.confirm-text', 'Delete Personal?');
    await press(app, Key.ESCAPE);
    await app.waitFor("return !document.querySelector('.confirm-text')", 'the question to close');
    assert.equal(data.readConfig().personas.length, 1, 'Escape deletes nothing');

    await press(app, Key.ESCAPE);
    await app.waitForText('#settings-card .view-title', 'Settings');
    await press(app, Key.ESCAPE);
    await app.find('#prompt-input');
    assert.equal(await focused(app), '#prompt-input');
  } finally {
    await app.close();
    data.remove();
  }
});
