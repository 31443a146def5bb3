// The history screen in the real window: search as the user types with safe
// highlights, filters, details with readable labels, delete with Undo, Keep
// (which survives the 30-day clean-up), export of exact files and Open in
// workspace. Drafts are put in through the program's own Restore operation,
// then the program is started again so that its clean-up runs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

const HOUR = 60 * 60 * 1000;
const DAY = 24 * HOUR;
// Whole minutes, so that the export's minute is the row's own.
const NOW = Math.floor(Date.now() / 60000) * 60000;

function draft(fields) {
  return {
    id: '', createdAt: NOW, targetId: 'email', toneId: 'direct', inputSnippet: '', outputText: '',
    providerId: 'openai', personaId: '', personaName: '', model: '', kept: false, ...fields,
  };
}

const BUDGET = draft({
  id: 'budget', createdAt: NOW - 3 * HOUR, inputSnippet: 'Budget for the offsite',
  outputText: 'Hi team, the offsite budget is set.', personaId: 'personal', personaName: 'Personal', model: 'gpt-x',
});
const GARDEN = draft({
  id: 'garden', createdAt: NOW - 2 * HOUR, targetId: 'social-post', toneId: 'friendly', inputSnippet: 'Garden photos',
  outputText: 'Tomatoes at last, after a long summer.', providerId: 'anthropic', personaId: 'team',
  personaName: 'Team', model: 'claude-x',
});
// Recorded before drafts named their persona and model; its text looks like markup.
const LUNCH = draft({
  id: 'lunch', createdAt: NOW - HOUR, targetId: 'message-reply', toneId: 'fingerprint',
  inputSnippet: 'Lunch on Friday? <img src=x onerror="window.hacked=1">', outputText: 'Friday lunch works for me.',
});
const OLD_KEPT = draft({
  id: 'old-kept', createdAt: NOW - 40 * DAY, toneId: 'professional', inputSnippet: 'Quarterly report',
  outputText: 'The report is attached.', personaId: 'personal', personaName: 'Personal', model: 'gpt-x', kept: true,
});
const OLD_GONE = draft({ id: 'old-gone', createdAt: NOW - 40 * DAY, inputSnippet: 'Old note', outputText: 'Old draft' });

function stored(data, sql) {
  return execFileSync('sqlite3', [join(data.data, 'history.db'), sql], { encoding: 'utf8' }).trim();
}

const rowIds = (app) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('#history-list .history-row:not(.history-deleted)')].map((r) => r.dataset.id)",
  );

// Each row's id, its top edge and whether it is a deleted row's place.
const rowPlaces = (app) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('#history-list .history-row')].map((r) => [r.dataset.id, Math.round(r.getBoundingClientRect().top), Math.round(r.getBoundingClientRect().height)])",
  );

async function waitForRows(app, ids, what) {
  let last = [];
  try {
    await app.driver.wait(async () => {
      last = await rowIds(app);
      return JSON.stringify(last) === JSON.stringify(ids);
    }, 8000);
  } catch {
    throw new Error(`${what}: waited for rows ${ids.join(', ')}, saw ${last.join(', ')}`);
  }
}

const row = (id) => `#history-list .history-row[data-id="${id}"]`;

// Rows lower in the list are scrolled into view first, as a user would.
async function press(app, css) {
  await app.find(css);
  await app.driver.executeScript("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", css);
  await app.click(css);
}

function utcMinute(ms) {
  return `${new Date(ms).toISOString().slice(0, 16).replace('T', ' ')} UTC`;
}

test('history: search, filter, details, delete with undo, keep, export and open in workspace', async () => {
  const data = makeDataDir({
    config: readyConfig({ personas: [{ id: 'personal', name: 'Personal' }, { id: 'team', name: 'Team' }] }),
    personas: { personal: READY_FINGERPRINT, team: READY_FINGERPRINT },
  });
  const exported = data.file('drafts.out');
  const args = ['--test-save-file', exported];
  let app = await openWindow({ dataDir: data, providerOrigin: provider.origin, args });
  try {
    await app.find('#prompt-input');
    for (const entry of [OLD_KEPT, OLD_GONE, BUDGET, GARDEN, LUNCH]) {
      const put = await app.call('RestoreHistoryDraft', entry);
      assert.equal(put.error, undefined, put.error);
    }
    await app.close();
    // The clean-up at start-up takes the old draft and leaves the kept one.
    app = await openWindow({ dataDir: data, providerOrigin: provider.origin, args });
    await app.click('#settings-btn');
    await app.click('#settings-row-history');
    await waitForRows(app, ['lunch', 'garden', 'budget', 'old-kept'], 'after the clean-up');
    assert.equal(stored(data, "SELECT count(*) FROM drafts WHERE id = 'old-gone'"), '0');

    // Details with readable labels; Unknown for what an old row does not name
    assert.match(await app.text(`${row('garden')} .history-meta`), /^Social post · /);
    assert.equal(
      await app.text(`${row('garden')} .history-details`),
      'Persona: Team · Tone: Friendly · Provider: Anthropic · Model: claude-x',
    );
    assert.equal(
      await app.text(`${row('lunch')} .history-details`),
      'Persona: Unknown · Tone: Match fingerprint (default) · Provider: OpenAI · Model: Unknown',
    );
    assert.equal(await app.text(`${row('lunch')} .history-input`), LUNCH.inputSnippet, 'markup shows as text');
    assert.equal(await app.attr(`${row('old-kept')} .history-keep`, 'aria-pressed'), 'true');
    assert.equal(await app.isShown(`${row('old-kept')} .history-kept`), true);
    assert.equal(await app.attr(`${row('budget')} .history-keep`, 'aria-pressed'), 'false');
    assert.equal(await app.text('#history-count'), '4 drafts');

    // Search as typed: prefixes, highlights as <mark>, and markup-like text never becomes markup
    await app.type('#history-search', 'offs');
    await waitForRows(app, ['budget'], 'searching "offs"');
    assert.deepEqual(
      await app.driver.executeScript(`return [...document.querySelectorAll('${row('budget')} mark')].map((m) => m.textContent)`),
      ['offsite', 'offsite'],
    );
    assert.equal(await app.text('#history-count'), '1 draft matches');
    await app.type('#history-search', 'img onerror');
    await waitForRows(app, ['lunch'], 'searching words of the markup');
    assert.equal(await app.count('#history-list img'), 0);
    assert.equal(await app.driver.executeScript('return window.hacked === undefined'), true);
    assert.equal(await app.text(`${row('lunch')} .history-input`), LUNCH.inputSnippet);
    await app.type('#history-search', '"nothing" OR * NEAR(');
    await waitForRows(app, [], 'query syntax is only words');
    await app.waitForText('#history-list', 'No drafts match these words and filters.');
    // A long query is read only as far as the search's limits, and says so
    await app.driver.executeScript(
      "const s = document.getElementById('history-search'); s.value = 'friday '.repeat(200); s.dispatchEvent(new Event('input'));",
    );
    await waitForRows(app, ['lunch'], 'a long, repetitive query');
    await app.waitForText('#history-search-note', 'Only the first 500 characters and 32 different words are searched.');
    await app.type('#history-search', 'friday');
    await waitForRows(app, ['lunch'], 'one word in input and draft');
    await app.waitFor("return document.getElementById('history-search-note').hidden", 'the note gone with the long query');
    assert.equal(await app.attr('#history-search', 'aria-label'), 'Search drafts');
    await app.screenshot('history-search-light');
    assert.deepEqual(await app.audit(), [], 'the history screen passes the accessibility audit');
    // Escape empties the box first, then leaves the view
    await app.driver.executeScript("document.getElementById('history-search').focus()");
    await app.driver.actions().sendKeys('\uE00C').perform();
    await waitForRows(app, ['lunch', 'garden', 'budget', 'old-kept'], 'Escape emptied the search');

    // Filters by persona, tone and target, with the words
    await app.select('#history-filter-persona', 'team');
    await waitForRows(app, ['garden'], 'persona Team');
    await app.select('#history-filter-persona', 'personal');
    await waitForRows(app, ['budget', 'old-kept'], 'persona Personal');
    await app.select('#history-filter-tone', 'direct');
    await waitForRows(app, ['budget'], 'persona Personal, tone Direct');
    await app.select('#history-filter-tone', '');
    await app.select('#history-filter-persona', '');
    await app.select('#history-filter-target', 'message-reply');
    await waitForRows(app, ['lunch'], 'target Message reply');
    await app.type('#history-search', 'budget');
    await waitForRows(app, [], 'target and words');
    await app.driver.executeScript(
      "const s = document.getElementById('history-search'); s.value = ''; s.dispatchEvent(new Event('input'));",
    );
    await app.select('#history-filter-target', '');
    await waitForRows(app, ['lunch', 'garden', 'budget', 'old-kept'], 'no filter');

    // Keep and let go: the state on screen and on disk
    await press(app, `${row('budget')} .history-keep`);
    await app.waitFor(`return document.querySelector('${row('budget')} .history-keep').getAttribute('aria-pressed') === 'true'`, 'kept');
    assert.equal(stored(data, "SELECT kept FROM drafts WHERE id = 'budget'"), '1');
    await press(app, `${row('old-kept')} .history-keep`);
    await app.waitFor(`return document.querySelector('${row('old-kept')} .history-keep').getAttribute('aria-pressed') === 'false'`, 'let go');
    assert.equal(stored(data, "SELECT kept FROM drafts WHERE id = 'old-kept'"), '0');
    assert.equal(await app.isShown(`${row('old-kept')} .history-kept`), false);
    await press(app, `${row('old-kept')} .history-keep`);
    await app.waitFor(`return document.querySelector('${row('old-kept')} .history-keep').getAttribute('aria-pressed') === 'true'`, 'kept again');

    // Delete: the row keeps its place and height, so no other row's Delete
    // moves under the pointer; Undo puts it back as it was
    const before = stored(data, "SELECT * FROM drafts WHERE id = 'lunch'");
    await app.driver.executeScript("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", row('lunch'));
    const placed = await rowPlaces(app);
    await app.click(`${row('lunch')} .history-delete`);
    await app.find(`${row('lunch')}.history-deleted`);
    assert.deepEqual(await rowPlaces(app), placed, 'nothing moved');
    await waitForRows(app, ['garden', 'budget', 'old-kept'], 'deleted');
    assert.equal(await app.driver.executeScript('return document.activeElement.classList.contains("history-undo-row")'), true);
    assert.equal(stored(data, "SELECT count(*) FROM drafts WHERE id = 'lunch'"), '0');
    await app.screenshot('history-undo-light');
    await app.click(`${row('lunch')} .history-undo-row`);
    await waitForRows(app, ['lunch', 'garden', 'budget', 'old-kept'], 'undone');
    assert.equal(stored(data, "SELECT * FROM drafts WHERE id = 'lunch'"), before);
    assert.deepEqual(await rowPlaces(app), placed, 'back in its place');
    // Two deletes in a row: Undo stays 10 s, then Ctrl+Z still brings back
    // the last delete, then the one before
    await press(app, `${row('lunch')} .history-delete`);
    await press(app, `${row('garden')} .history-delete`);
    await waitForRows(app, ['budget', 'old-kept'], 'two deleted');
    await app.waitFor("return document.querySelectorAll('.history-undo-row').length === 0", 'the Undo buttons to go', 13000);
    assert.equal(await app.text(`${row('garden')}.history-deleted`), 'Draft deleted. Ctrl+Z brings it back.');
    await app.driver.executeScript('document.activeElement?.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitForRows(app, ['garden', 'budget', 'old-kept'], 'Ctrl+Z brought back the last');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitForRows(app, ['lunch', 'garden', 'budget', 'old-kept'], 'Ctrl+Z brought back the one before');
    // Without Undo the delete stays
    await press(app, `${row('lunch')} .history-delete`);
    await waitForRows(app, ['garden', 'budget', 'old-kept'], 'deleted again');
    assert.equal(stored(data, "SELECT count(*) FROM drafts WHERE id = 'lunch'"), '0');

    // Export what the filter shows as JSON, then everything as Markdown
    await app.select('#history-filter-persona', 'personal');
    await waitForRows(app, ['budget', 'old-kept'], 'persona Personal');
    await app.select('#history-export-scope', 'shown');
    await app.select('#history-export-format', 'json');
    await app.click('#history-export');
    await app.waitForText('#settings-error', `Exported to ${exported}`);
    const keptBudget = { ...BUDGET, kept: true };
    assert.equal(
      readFileSync(exported, 'utf8'),
      `${JSON.stringify({ drafts: [keptBudget, OLD_KEPT] }, null, 2)}\n`,
    );
    await app.select('#history-export-scope', 'all');
    await app.select('#history-export-format', 'markdown');
    await app.click('#history-export');
    const markdown = (d, target, tone, provider) =>
      `\n## ${utcMinute(d.createdAt)} · ${target}\n\n- Tone: ${tone}\n- Persona: ${d.personaName || 'unknown'}\n` +
      `- Provider: ${provider}\n- Model: ${d.model || 'unknown'}\n${d.kept ? '- Kept\n' : ''}` +
      `\n### Input\n\n${d.inputSnippet}\n\n### Draft\n\n${d.outputText}\n`;
    await app.driver.wait(() => readFileSync(exported, 'utf8').startsWith('# Drafts\n'), 8000, 'the Markdown export');
    assert.equal(
      readFileSync(exported, 'utf8'),
      '# Drafts\n' +
        markdown(GARDEN, 'Social post', 'Friendly', 'Anthropic') +
        markdown(keptBudget, 'Email', 'Direct', 'OpenAI') +
        markdown(OLD_KEPT, 'Email', 'Professional', 'OpenAI'),
    );

    // Open in workspace: input, draft, target, tone and persona come back
    await app.select('#history-filter-persona', '');
    await waitForRows(app, ['garden', 'budget', 'old-kept'], 'no filter');
    await press(app, `${row('garden')} .history-open`);
    await app.waitFor("return document.getElementById('prompt-output')?.value === 'Tomatoes at last, after a long summer.'", 'the draft in the workspace');
    assert.equal(await app.value('#prompt-input'), 'Garden photos');
    assert.equal(await app.attr('.target-row[data-target="social-post"]', 'aria-checked'), 'true');
    assert.equal(await app.attr('.tone-btn[data-tone="friendly"]', 'aria-checked'), 'true');
    await app.waitFor("return document.getElementById('workspace-persona-select')?.value === 'team'", 'persona Team');
    const workspace = JSON.parse(readFileSync(join(data.data, 'workspace.json'), 'utf8'));
    assert.deepEqual(workspace, {
      input: 'Garden photos', output: GARDEN.outputText, draft: GARDEN.outputText,
      targetId: 'social-post', toneId: 'friendly', personaId: 'team',
    });
    await app.close();

    // Kept drafts survive the next clean-up too; the workspace keeps the reused draft
    app = await openWindow({ dataDir: data, providerOrigin: provider.origin, args });
    await app.waitFor("return document.getElementById('prompt-output')?.value === 'Tomatoes at last, after a long summer.'", 'the reused draft after a restart');
    assert.equal(stored(data, "SELECT group_concat(id) FROM (SELECT id FROM drafts ORDER BY created_at)"), 'old-kept,budget,garden');
  } finally {
    await app.close();
    data.remove();
  }
});
