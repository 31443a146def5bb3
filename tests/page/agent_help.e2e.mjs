// The agent access view and the replayed set-up tour, in the real window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { READY_FINGERPRINT, makeDataDir, openWindow, readClipboard, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

test('agent access shows the server program and copies its config', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.click('#settings-btn');
    await app.click('#settings-row-agent-access');
    // The server program's path and the config that names it
    const path = await app.find('#mcp-binary-path').then(() => app.value('#mcp-binary-path'));
    assert.match(path, /tessaly-rillo-mcp$/);
    const snippet = await app.text('#mcp-config-json');
    assert.equal(JSON.parse(snippet).mcpServers['tessaly-rillo'].command, path);
    assert.equal(await app.count('.tool-card'), 13);
    await app.click('#copy-mcp-config');
    await app.waitForText('#copy-mcp-config', 'Copied');
    assert.equal(readClipboard(), snippet);
    await app.waitForText('#copy-mcp-config', 'Copy MCP config', 2500);
  } finally {
    await app.close();
    data.remove();
  }
});

test('agent access adds the server to an agent app found on this computer and removes it', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  // A home where only Cursor is installed, with a server of its own
  const home = data.file('home');
  const cursorFile = join(home, '.cursor', 'mcp.json');
  const before = JSON.stringify({ mcpServers: { github: { command: 'npx', args: ['-y', 'gh'] } } });
  mkdirSync(join(home, '.cursor'), { recursive: true });
  writeFileSync(cursorFile, before);
  const env = { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), CODEX_HOME: join(home, '.codex') };
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin, env });
  try {
    await app.click('#settings-btn');
    await app.click('#settings-row-agent-access');
    await app.find('#agent-client-add-cursor');
    assert.equal(await app.exists('#agent-client-windsurf'), false);
    const server = await app.value('#mcp-binary-path');
    await app.click('#agent-client-add-cursor');
    await app.waitForText('#agent-client-result', /^Added Tessaly Rillo to Cursor/);
    const added = JSON.parse(readFileSync(cursorFile, 'utf8'));
    assert.deepEqual(added, { mcpServers: { github: { command: 'npx', args: ['-y', 'gh'] }, 'tessaly-rillo': { command: server } } });
    assert.equal(readFileSync(`${cursorFile}.tessaly-rillo.bak`, 'utf8'), before);
    await app.click('#agent-client-remove-cursor');
    await app.waitForText('#agent-client-result', /^Removed Tessaly Rillo from Cursor/);
    assert.deepEqual(JSON.parse(readFileSync(cursorFile, 'utf8')), JSON.parse(before));
    await app.find('#agent-client-add-cursor');
    assert.equal(existsSync(join(home, '.codex')), false);
  } finally {
    await app.close();
    data.remove();
  }
});

test('help replays the tour without touching the stored completion', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.click('#settings-btn');
    await app.click('#settings-row-help');
    await app.waitForText('.wizard-title', 'Write in your voice');
    await app.click('#wizard-next');
    // The saved provider and key are shown: Continue passes at once
    await app.waitForText('.wizard-title', 'Connect your AI model');
    assert.equal(await app.value('#wizard-provider'), 'openai');
    assert.equal(await app.value('#wizard-api-key'), 'sk-test-page');
    await app.click('#wizard-next');
    // A fingerprint exists already: Continue passes at once
    await app.waitForText('#wizard-personality-status', 'Communication fingerprint ready.');
    await app.click('#wizard-next');
    await app.waitForText('.wizard-title', 'Draft in three columns');
    assert.equal(await app.text('#wizard-finish'), 'Done');
    assert.equal(await app.exists('#wizard-hide'), false);
    await app.click('#wizard-finish');
    await app.find('#prompt-input');
    assert.equal(data.readConfig().wizardCompleted, true);
    // Opening Settings again starts at the hub
    await app.click('#settings-btn');
    await app.waitForText('#settings-card .view-title', 'Settings');
  } finally {
    await app.close();
    data.remove();
  }
});
