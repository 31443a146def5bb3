// The desktop program in a real window under Xvfb, driven through WebDriver:
// the window, every bound operation as the page calls it, events, start-up.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  APP,
  api,
  call,
  dataDir,
  descendants,
  isRunning,
  openApp,
  programPids,
  screenshot,
  sleep,
  startDriver,
  startProviderServer,
} from './harness.mjs';

const provider = await startProviderServer();
// No release check leaves the machine.
const driver = await startDriver({
  ...provider.env,
  TESSALY_RILLO_UPDATE_MANIFEST_URL: 'https://127.0.0.1:9/manifest.json',
});
after(async () => {
  await driver.stop();
  await provider.stop();
});

async function waitFor(predicate, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe('a fresh start', () => {
  let app;
  let dir;
  let chosen;
  before(async () => {
    dir = dataDir('fresh');
    chosen = join(dataDir('chosen'), 'voice.md');
    app = await openApp(driver, ['--data-dir', dir, '--test-events', '--test-open-file', chosen]);
  });
  after(() => app?.quit());

  test('the first load draws the first screen without a reload', async () => {
    // The page's own start-up calls must be answered on the very first load.
    await waitFor(
      async () => app.executeScript("return document.querySelector('#app').children.length > 0"),
      10000,
      'the first screen',
    );
    // The page reports its first paint with a call of its own, answered later.
    await waitFor(() => /first paint after \d+ ms/.test(driver.log()), 10000, 'the first paint report');
  });

  test('the window has its title, size and minimum size', async () => {
    assert.equal(await app.getTitle(), 'Tessaly Rillo');
    const initial = await app.manage().window().getRect();
    assert.deepEqual([initial.width, initial.height], [1250, 820]);

    // Smaller screens get a smaller window, down to 800×600 and no further
    await app.manage().window().setRect({ width: 900, height: 650 });
    const smaller = await app.manage().window().getRect();
    assert.deepEqual([smaller.width, smaller.height], [900, 650]);
    await app.manage().window().setRect({ width: 640, height: 480 });
    const shrunk = await app.manage().window().getRect();
    assert.deepEqual([shrunk.width, shrunk.height], [800, 600]);

    await app.manage().window().setRect({ width: 1400, height: 900 });
    const grown = await app.manage().window().getRect();
    assert.deepEqual([grown.width, grown.height], [1400, 900]);
    await app.manage().window().setRect({ width: 1250, height: 820 });

    const shot = await screenshot(app, 'window');
    assert.ok(existsSync(shot));
  });

  test('the window process loads no GL driver; the page process keeps its environment', async () => {
    const [pid] = programPids(driver.pid);
    assert.ok(pid, 'the program runs');
    const drivers = readFileSync(`/proc/${pid}/maps`, 'utf8')
      .split('\n')
      .filter((line) => /\/dri\/|libLLVM|libEGL_mesa|libGLX_mesa/.test(line));
    assert.deepEqual(drivers, []);
    const pages = descendants(pid).filter((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
    assert.ok(pages.length > 0, 'the page has its process');
    for (const page of pages) {
      const env = readFileSync(`/proc/${page}/environ`, 'utf8').split('\0');
      assert.ok(!env.some((v) => v.startsWith('__EGL_VENDOR_LIBRARY_FILENAMES=')), 'EGL finds its driver there');
    }
  });

  test('the page is served from the program with its security policy', async () => {
    const page = await app.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const css = document.querySelector('link[rel=stylesheet]').href;
      Promise.all([fetch(location.href), fetch(css), fetch('./nothing-here.js')]).then(
        ([doc, style, missing]) => done({
          url: location.href,
          csp: doc.headers.get('content-security-policy'),
          cssType: style.headers.get('content-type'),
          missing: missing.status,
          rules: document.styleSheets[0].cssRules.length,
        }), (e) => done({ error: String(e) }));`);
    assert.equal(page.url, 'rillo://app/index.html');
    assert.match(page.csp, /default-src 'self'/);
    assert.match(page.csp, /script-src 'self';/);
    assert.equal(page.cssType, 'text/css');
    assert.equal(page.missing, 404);
    assert.ok(page.rules > 0, 'the stylesheet applies');

    // A remote script is refused by the policy.
    const remote = await app.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const s = document.createElement('script');
      s.src = 'https://example.com/x.js';
      s.onload = () => done('loaded');
      s.onerror = () => done('refused');
      document.head.append(s);`);
    assert.equal(remote, 'refused');
  });

  test('configuration: read, save, and a wrong argument', async () => {
    const got = await api(app, 'getConfig');
    assert.equal(got.ok, true);
    assert.equal(got.value.activeProvider, 'openai');
    assert.equal(got.value.wizardCompleted, false);

    const saved = await api(app, 'saveConfig', { activeTone: 'direct', wizardCompleted: true });
    assert.equal(saved.ok, true);
    assert.equal(saved.value.activeTone, 'direct');
    assert.equal((await api(app, 'getConfig')).value.wizardCompleted, true);

    const bad = await api(app, 'saveConfig', { wizardCompleted: 'yes' });
    assert.deepEqual(bad, {
      ok: false,
      error: {
        kind: 'generic',
        message: 'SaveConfig: invalid JSON: argument 1.wizardCompleted must be a boolean, not a string',
      },
    });
  });

  test('personas and fingerprints: from none to several', async () => {
    // No persona yet: an empty state, and no persona is made by asking.
    assert.deepEqual(await api(app, 'getPersonality'), {
      ok: true,
      value: { personaId: '', personaName: '', content: '', exists: false, ready: false, path: '' },
    });
    assert.deepEqual(await api(app, 'listPersonas'), { ok: true, value: [] });

    // Saving a fingerprint first ensures a persona: "Personal", active.
    const text = '# My voice\n\nShort sentences. No fluff.\n';
    assert.deepEqual(await api(app, 'savePersonality', text), { ok: true, value: null });
    const cfg = (await api(app, 'getConfig')).value;
    assert.deepEqual(cfg.personas, [{ id: 'personal', name: 'Personal' }]);
    assert.equal(cfg.activePersonaId, 'personal');
    const file = join(dir, 'personas', 'personal.md');
    assert.equal(readFileSync(file, 'utf8'), text);
    const state = (await api(app, 'getPersonality')).value;
    assert.deepEqual(state, {
      personaId: 'personal',
      personaName: 'Personal',
      content: text,
      exists: true,
      ready: true,
      path: file,
    });

    const template = await api(app, 'createDefaultPersonality');
    assert.equal(template.ok, true);
    assert.ok(template.value.length > 0);
    assert.equal(readFileSync(file, 'utf8'), template.value);
    assert.equal((await api(app, 'getPersonality')).value.ready, false);

    const work = await api(app, 'createPersona', 'Work');
    assert.deepEqual(
      work.value.personas.map((p) => p.id),
      ['personal', 'work'],
    );
    assert.deepEqual(await api(app, 'createPersona', '  '), {
      ok: false,
      error: { kind: 'invalid-argument', message: 'persona name is required' },
    });
    assert.deepEqual(await api(app, 'createPersona', 'work'), {
      ok: false,
      error: { kind: 'invalid-argument', message: 'a persona with that name already exists' },
    });
    const renamed = await api(app, 'renamePersona', 'work', 'Job');
    assert.deepEqual(renamed.value.personas[1], { id: 'work', name: 'Job' });

    const prepared = await api(app, 'createPersonaPrepared', 'Team');
    assert.equal(prepared.ok, true);
    assert.equal(prepared.value.config.activePersonaId, 'team');
    assert.equal(prepared.value.state.personaId, 'team');
    assert.equal(prepared.value.state.content, template.value);
    assert.equal(prepared.value.state.exists, true);

    assert.deepEqual(await api(app, 'setActivePersona', 'nobody'), {
      ok: false,
      error: { kind: 'invalid-argument', message: 'persona not found' },
    });
    assert.equal((await api(app, 'setActivePersona', 'work')).value.activePersonaId, 'work');
    assert.deepEqual((await api(app, 'listPersonas')).value, [
      { id: 'personal', name: 'Personal', active: false, ready: false },
      { id: 'work', name: 'Job', active: true, ready: false },
      { id: 'team', name: 'Team', active: false, ready: false },
    ]);

    const deleted = await api(app, 'deletePersona', 'team');
    assert.deepEqual(
      deleted.value.personas.map((p) => p.id),
      ['personal', 'work'],
    );
    assert.equal(existsSync(join(dir, 'personas', 'team.md')), false);
    assert.deepEqual(await api(app, 'deletePersona', 'team'), {
      ok: false,
      error: { kind: 'invalid-argument', message: 'persona not found' },
    });
  });

  test('importing a fingerprint: cancelled, chosen, unreadable', async () => {
    const before = readFileSync(join(dir, 'config.json'), 'utf8');
    // Nothing at the dialog's answer: closed without a choice.
    assert.deepEqual(await api(app, 'importPersonality'), {
      ok: false,
      error: { kind: 'canceled', message: 'import canceled' },
    });
    assert.equal(readFileSync(join(dir, 'config.json'), 'utf8'), before);
    assert.equal(existsSync(join(dir, 'personas', 'work.md')), false);

    const bytes = '# Imported\r\nÜber-direct, no emoji.\n';
    writeFileSync(chosen, bytes);
    assert.deepEqual(await api(app, 'importPersonality'), { ok: true, value: bytes });
    assert.equal(readFileSync(join(dir, 'personas', 'work.md'), 'utf8'), bytes);

    // A folder where the file was: the read failure comes back as the message.
    rmSync(chosen);
    mkdirSync(chosen);
    const unreadable = await api(app, 'importPersonality');
    assert.equal(unreadable.ok, false);
    assert.match(unreadable.error.message, /voice\.md/);
    assert.equal(readFileSync(join(dir, 'personas', 'work.md'), 'utf8'), bytes);
    rmSync(chosen, { recursive: true });
  });

  test('history: empty at first, clearing works', async () => {
    assert.deepEqual(await api(app, 'listHistory', 10), { ok: true, value: [] });
    assert.deepEqual(await api(app, 'clearHistory'), { ok: true, value: null });
    assert.ok(existsSync(join(dir, 'history.db')));
    assert.deepEqual(await api(app, 'listHistory', 2.5), {
      ok: false,
      error: { kind: 'generic', message: 'ListHistory: invalid JSON: argument 1 must be a whole number' },
    });
  });

  test('providers, version, and updates with the release server out of reach', async () => {
    const providers = await api(app, 'listProviders');
    assert.deepEqual(
      providers.value.map((p) => p.id),
      ['openai', 'anthropic', 'xai', 'google', 'kimi', 'qwen', 'deepseek', 'custom'],
    );
    assert.deepEqual(await call(app, 'GetAppVersion'), { ok: true, value: '0.3.8' });
    const check = await call(app, 'CheckForUpdate');
    assert.equal(check.ok, false);
    assert.match(check.error.message, /^fetch manifest: /);
    // StartUpdate returns at once; the failure arrives as an event.
    const run = await app.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__tessalyRilloBridge;
      const seen = [];
      // The failure event may overtake the call's own answer: wait for both.
      let failed;
      const replied = bridge.call('StartUpdate').then((value) => seen.push({ value }));
      bridge.eventsOn('update:progress', (p) => seen.push(p.phase));
      bridge.eventsOn('update:error', (message) => {
        bridge.eventsOff('update:progress');
        bridge.eventsOff('update:error');
        failed = message;
        replied.then(() => done({ seen, message: failed }));
      });
      replied.catch((error) => done({ error }));
    `);
    assert.deepEqual(
      run.seen.sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b))),
      ['checking', { value: null }],
    );
    assert.match(run.message.message, /^fetch manifest: /);
    // Without a press under way there is no window move to start.
    assert.deepEqual(await call(app, 'BeginWindowDrag'), { ok: true, value: null });
  });

  test('the provider check: no key, reachable, refused', async () => {
    assert.deepEqual(await api(app, 'checkActiveProvider'), {
      ok: true,
      value: { ok: false, detail: 'Add your OpenAI API key in Settings → AI model', kind: 'not-configured' },
    });
    const key = 'sk-e2e-not-a-real-key';
    await api(app, 'saveConfig', { providers: { openai: { apiKey: key } } });
    await provider.reset();
    assert.deepEqual(await api(app, 'checkActiveProvider'), {
      ok: true,
      value: { ok: true, detail: 'OpenAI API is reachable' },
    });
    const [ping] = await provider.requests();
    assert.equal(ping.path, '/v1/models');
    assert.equal(ping.headers.authorization, `Bearer ${key}`);

    await provider.script({ status: 401, body: { error: { message: 'Incorrect API key provided' } } });
    const refused = await api(app, 'checkActiveProvider');
    assert.equal(refused.ok, true);
    assert.equal(refused.value.ok, false);
    assert.ok(refused.value.detail.length > 0);
    assert.ok(!refused.value.detail.includes(key));
    assert.equal(refused.value.kind, 'not-configured', 'Settings → AI model fixes a refused key');
  });

  test('a draft against the local provider server, recorded in history', async () => {
    await provider.reset();
    await provider.script({
      status: 200,
      body: {
        choices: [
          {
            index: 0,
            message: { role: 'assistant', content: '```\nHere is your email:\nHi Sam,\n\n\n\nAttached.\n```' },
          },
        ],
      },
    });
    const request = { targetId: 'email', toneId: 'friendly', userInput: 'Sam: send the deck?' };
    const draft = await api(app, 'generate', request);
    assert.deepEqual(draft, { ok: true, value: { text: 'Hi Sam,\n\nAttached.' } });
    const [sent] = await provider.requests();
    assert.equal(sent.path, '/v1/chat/completions');
    const body = JSON.parse(sent.body);
    assert.equal(body.messages[1].content, 'User context:\nSam: send the deck?');
    assert.match(body.messages[0].content, /Über-direct, no emoji/);

    const history = await api(app, 'listHistory', 10);
    assert.equal(history.ok, true);
    assert.equal(history.value.length, 1);
    const [row] = history.value;
    assert.deepEqual(
      { ...row, id: undefined, createdAt: undefined },
      {
        id: undefined,
        createdAt: undefined,
        targetId: 'email',
        toneId: 'friendly',
        inputSnippet: request.userInput,
        outputText: 'Hi Sam,\n\nAttached.',
        providerId: 'openai',
        personaId: 'work',
        personaName: 'Job',
        model: 'gpt-6.1-sol',
        kept: false,
      },
    );
    assert.ok(Math.abs(Date.now() - row.createdAt) < 60000);

    // Failures reach the page as their sentence; nothing more is recorded.
    assert.deepEqual(await api(app, 'generate', { ...request, userInput: ' \n ' }), {
      ok: false,
      error: { kind: 'invalid-argument', message: 'add your prompt or conversation context before generating' },
    });
    await provider.script({ status: 401, body: { error: { message: 'Incorrect API key provided' } } });
    assert.deepEqual(await api(app, 'generate', request), {
      ok: false,
      error: {
        kind: 'not-configured',
        message: 'OpenAI API rejected the API key. Update it in Settings → AI model.',
      },
    });
    assert.equal((await api(app, 'listHistory', 10)).value.length, 1);
    assert.deepEqual(await call(app, 'Generate', { targetId: 7 }), {
      ok: false,
      error: {
        kind: 'generic',
        message: 'Generate: invalid JSON: argument 1.targetId must be a string, not a number',
      },
    });

    assert.deepEqual(await api(app, 'clearHistory'), { ok: true, value: null });
    assert.deepEqual(await api(app, 'listHistory', 10), { ok: true, value: [] });
  });

  test('a streamed draft: text before the server ends, Stop closes the connection', async () => {
    await provider.reset();
    const chunk = (delta, finish = null) =>
      `data: ${JSON.stringify({ choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    const stream = (pieces) => [...pieces.map((text) => chunk({ content: text })), chunk({}, 'stop'), 'data: [DONE]\n\n'];
    const request = { targetId: 'email', toneId: 'friendly', userInput: 'Sam: send the deck?' };
    const before = (await api(app, 'listHistory', 10)).value.length;
    // Starts a streamed draft kept as window.__draft; resolves with the first event.
    const start = (requestId) =>
      app.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const bridge = window.__tessalyRilloBridge;
         const seen = [];
         window.__seen = seen;
         bridge.eventsOn('draft-progress', (payload) => {
           seen.push(payload);
           if (seen.length === 1) done(payload);
         });
         window.__draft = bridge.call('Generate', arguments[0]).then(
           (value) => ({ value }),
           (error) => ({ error: String(error) }),
         );`,
        { ...request, requestId },
      );
    const finish = () =>
      app.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__draft.then((result) => {
           window.__tessalyRilloBridge.eventsOff('draft-progress');
           done({ ...result, seen: window.__seen });
         });`,
      );

    await provider.script({ partDelayMs: 300, stream: stream(['Hi Sam,', ' the deck', ' is attached.']) });
    assert.deepEqual(await start('e2e-whole'), { requestId: 'e2e-whole', text: 'Hi Sam,' });
    // The first text is on the page while the server still holds the rest.
    const [sending] = await provider.requests();
    assert.ok(sending.partsSent < 5, JSON.stringify(sending));
    assert.equal(JSON.parse(sending.body).stream, true);
    const whole = await finish();
    const { historyId, ...draft } = whole.value;
    assert.deepEqual(draft, { text: 'Hi Sam, the deck is attached.', state: 'complete' });
    assert.match(historyId, /^[0-9a-f]{12}$/);
    assert.equal(whole.seen.at(-1).text, 'Hi Sam, the deck is attached.');
    assert.equal((await api(app, 'listHistory', 10)).value.length, before + 1);

    // A piece that comes right after another is not held back until the
    // provider's next piece: it shows while the provider pauses.
    await provider.reset();
    const pieces = stream(['Hi Sam,', ' the deck', ' is attached.']);
    await provider.script({
      stream: [{ delayMs: 0, data: pieces[0] }, { delayMs: 5, data: pieces[1] }, ...pieces.slice(2).map((data) => ({ delayMs: 1500, data }))],
    });
    await start('e2e-pause');
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const seen = await app.executeScript('return window.__seen.map((event) => event.text);');
    const [paused] = await provider.requests();
    assert.equal(paused.partsSent, 2, JSON.stringify(paused));
    assert.equal(seen.at(-1), 'Hi Sam, the deck', JSON.stringify(seen));
    assert.equal((await finish()).value.state, 'complete');
    const recorded = (await api(app, 'listHistory', 10)).value.length;

    await provider.reset();
    await provider.script({ partDelayMs: 400, stream: stream(['Hi Sam,', ' one', ' two', ' three', ' four']) });
    await start('e2e-stop');
    assert.deepEqual(await call(app, 'StopDraft', { requestId: 'e2e-stop' }), { ok: true, value: { stopped: true } });
    const stopped = await finish();
    assert.equal(stopped.value.state, 'stopped');
    assert.ok(stopped.value.text.startsWith('Hi Sam,'), stopped.value.text);
    await waitFor(async () => (await provider.requests())[0].clientClosed, 5000, 'the provider to see the connection closed');
    assert.equal((await api(app, 'listHistory', 10)).value.length, recorded);
    assert.deepEqual(await call(app, 'StopDraft', { requestId: 'e2e-stop' }), { ok: true, value: { stopped: false } });
  });

  test('the path of config.json honours --data-dir', async () => {
    assert.deepEqual(await call(app, 'GetConfigPath'), { ok: true, value: join(dir, 'config.json') });
  });

  test('agent access names the server built beside the program', async () => {
    const server = join(dirname(APP), 'tessaly-rillo-mcp');
    assert.deepEqual(await api(app, 'getAgentAccess'), {
      ok: true,
      value: {
        mcpBinaryPath: server,
        mcpConfigJson: `{\n  "mcpServers": {\n    "tessaly-rillo": {\n      "command": ${JSON.stringify(server)}\n    }\n  }\n}`,
      },
    });
  });

  test('calls that name no operation or bring the wrong arguments fail with a message', async () => {
    assert.deepEqual(await call(app, 'NoSuchThing'), {
      ok: false,
      error: { kind: 'invalid-argument', message: 'unknown operation: NoSuchThing' },
    });
    assert.deepEqual(await call(app, 'GetConfig', 1), {
      ok: false,
      error: { kind: 'invalid-argument', message: 'GetConfig: expected 0 arguments, got 1' },
    });
    assert.deepEqual(await call(app, 'SaveConfig'), {
      ok: false,
      error: { kind: 'invalid-argument', message: 'SaveConfig: expected 1 argument, got 0' },
    });
  });

  test('an event emitted on a worker thread reaches the page as data', async () => {
    const payload = {
      phase: 'download',
      percent: 42,
      message: `"quotes" \\ back</script><b>x</b> \u2028 ✓ 🚀 \${x}`,
    };
    const received = await app.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const bridge = window.__tessalyRilloBridge;
       const got = [];
       bridge.eventsOn('update:progress', (p) => { got.push(p); if (got.length === 2) done(got); });
       bridge.call('EmitTestEvent', 'update:progress', arguments[0])
         .then(() => bridge.call('EmitTestEvent', 'update:progress', 7))
         .catch((e) => done('failed: ' + e));`,
      payload,
    );
    assert.deepEqual(received, [payload, 7]);
  });
});

describe('an unreadable config.json', () => {
  let app;
  let dir;
  before(async () => {
    dir = dataDir('badconfig');
    writeFileSync(join(dir, 'config.json'), '{ not json');
    app = await openApp(driver, ['--data-dir', dir]);
  });
  after(() => app?.quit());

  test('GetConfig fails with the parser message as plain text and the file stays', async () => {
    const got = await api(app, 'getConfig');
    assert.equal(got.ok, false);
    assert.equal(got.error.kind, 'parse');
    assert.match(got.error.message, /^invalid JSON: parse error at line 1/);
    assert.equal(readFileSync(join(dir, 'config.json'), 'utf8'), '{ not json');
    assert.deepEqual(await call(app, 'GetConfigPath'), { ok: true, value: join(dir, 'config.json') });
  });

  test('every operation that reads it fails with the same text and changes nothing', async () => {
    const request = { targetId: 'email', toneId: '', userInput: 'hi' };
    const calls = [
      ['saveConfig', { activeTone: 'direct' }],
      ['listPersonas'],
      ['createPersona', 'Work'],
      ['createPersonaPrepared', 'Work'],
      ['setActivePersona', 'work'],
      ['deletePersona', 'work'],
      ['renamePersona', 'work', 'Job'],
      ['getPersonality'],
      ['savePersonality', '# Me'],
      ['createDefaultPersonality'],
      ['checkActiveProvider'],
      ['generate', request],
    ];
    for (const [member, ...args] of calls) {
      const got = await api(app, member, ...args);
      assert.equal(got.ok, false, member);
      assert.match(got.error.message, /^invalid JSON: parse error at line 1/, member);
    }
    assert.equal(readFileSync(join(dir, 'config.json'), 'utf8'), '{ not json');
    assert.equal(existsSync(join(dir, 'personas')), false);
  });
});

describe('history.db that cannot be opened', () => {
  let app;
  before(async () => {
    const dir = dataDir('nohistory');
    writeFileSync(
      join(dir, 'config.json'),
      JSON.stringify({ personas: [{ id: 'me', name: 'Me' }], activePersonaId: 'me' }),
    );
    mkdirSync(join(dir, 'personas'));
    writeFileSync(join(dir, 'personas', 'me.md'), '# Me\n\nPlain words.\n');
    mkdirSync(join(dir, 'history.db'));
    app = await openApp(driver, ['--data-dir', dir]);
  });
  after(() => app?.quit());

  test('is logged, and the program runs without history', async () => {
    assert.match(
      driver.log(),
      /^history: open store failed \(history disabled\): history: open db: .+$/m,
    );
    assert.equal((await api(app, 'getConfig')).ok, true);
    await api(app, 'saveConfig', { providers: { openai: { apiKey: 'sk-e2e-not-a-real-key' } } });
    await provider.reset();
    const draft = await api(app, 'generate', { targetId: 'message-reply', toneId: '', userInput: 'ok?' });
    assert.equal(draft.ok, true, draft.error);
    assert.ok(draft.value.text.length > 0);
    assert.deepEqual(await api(app, 'listHistory', 50), { ok: true, value: [] });
    assert.deepEqual(await api(app, 'clearHistory'), { ok: true, value: null });
  });
});

describe('no home and no configuration folder in the environment', () => {
  let driverWithoutHome;
  let app;
  let cwd;
  before(async () => {
    cwd = dataDir('cwd');
    driverWithoutHome = await startDriver(
      { HOME: null, XDG_CONFIG_HOME: null, XDG_DATA_HOME: null },
      { cwd },
    );
    app = await openApp(driverWithoutHome);
  });
  after(async () => {
    await app?.quit();
    await driverWithoutHome?.stop();
  });

  test('the program starts and keeps its data in ./tessaly-rillo', async () => {
    assert.equal((await api(app, 'getConfig')).ok, true);
    assert.ok(existsSync(join(cwd, 'tessaly-rillo', 'config.json')));
    assert.match(driverWithoutHome.log(), /data folder: tessaly-rillo$/m);
  });
});

describe('a program started through a link, with no agent server anywhere', () => {
  let alone;
  let app;
  let installed;
  before(async () => {
    const cwd = dataDir('alone-cwd');
    installed = join(dataDir('alone'), 'tessaly-rillo');
    copyFileSync(APP, installed);
    chmodSync(installed, 0o755);
    const link = join(dataDir('alone-link'), 'rillo');
    symlinkSync(installed, link);
    alone = await startDriver({}, { cwd });
    app = await openApp(alone, ['--data-dir', join(cwd, 'data')], { binary: link });
  });
  after(async () => {
    await app?.quit();
    await alone?.stop();
  });

  test('agent access fails with the resolved program path in the message', async () => {
    const got = await api(app, 'getAgentAccess');
    assert.equal(got.ok, false);
    assert.ok(
      got.error.message.startsWith(`tessaly-rillo-mcp not found beside ${installed}; `),
      got.error.message,
    );
  });
});

describe('closing the window', () => {
  test('ends the process', async () => {
    const dir = dataDir('close');
    mkdirSync(dir, { recursive: true });
    const app = await openApp(driver, ['--data-dir', dir]);
    const [pid] = programPids(driver.pid);
    assert.ok(pid, 'the program runs');
    await app.close();
    await waitFor(() => !isRunning(pid), 10000, 'the program to end');
    await app.quit().catch(() => {});
  });

  test('ends the process while a draft still waits for its reply', async () => {
    const others = programPids(driver.pid);
    const app = await openApp(driver, ['--data-dir', dataDir('close-drafting')]);
    const [pid] = programPids(driver.pid).filter((p) => !others.includes(p));
    assert.ok(pid, 'the program runs');
    await api(app, 'saveConfig', { providers: { openai: { apiKey: 'sk-e2e-not-a-real-key' } } });
    await api(app, 'savePersonality', '# Me\n\nPlain words.\n');
    await provider.reset();
    // A reply much later than anyone waits for a window to close.
    await provider.script({ status: 200, body: 'late', delayMs: 600000 });
    await app.executeScript(
      "window.tessalyRillo.generate({ targetId: 'email', toneId: '', userInput: 'hi' }).catch(() => {});",
    );
    await waitFor(async () => (await provider.requests()).length > 0, 10000, 'the draft request');
    // The window's answer to close may come only once the program ends.
    const closing = app.close().catch(() => {});
    await waitFor(() => !isRunning(pid), 10000, 'the program to end');
    await closing;
    await app.quit().catch(() => {});
  });
});

describe('a program that cannot do its work', () => {
  test('without a display it says why on standard error and ends with status 1', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(APP, ['--data-dir', dataDir('nodisplay')], { env, encoding: 'utf8' });
    assert.equal(run.status, 1, run.stderr);
    assert.match(run.stderr, /^tessaly-rillo: cannot open the display \(is DISPLAY set\?\)$/m);
  });

  test('when start-up fails, calls fail with its reason and closing the window ends with status 1', async () => {
    // The program runs below a script that keeps its exit status.
    const dir = dataDir('nostartup');
    const status = join(dir, 'status');
    const wrapper = join(dir, 'keep-status');
    writeFileSync(wrapper, `#!/bin/sh\n"${APP}" "$@"\necho $? > "${status}.part"\nmv "${status}.part" "${status}"\n`);
    chmodSync(wrapper, 0o755);
    const file = join(dir, 'file');
    writeFileSync(file, 'not a folder');

    const app = await openApp(driver, ['--data-dir', join(file, 'data')], { binary: wrapper });
    const reason = `start-up failed: cannot create the data folder: mkdir ${file}: not a directory`;
    const failure = { kind: 'generic', message: reason };
    assert.deepEqual(await api(app, 'getConfig'), { ok: false, error: failure });
    assert.deepEqual(await api(app, 'listHistory', 5), { ok: false, error: failure });
    await app.close();
    await waitFor(() => existsSync(status), 10000, 'the program to end');
    await app.quit().catch(() => {});
    assert.equal(readFileSync(status, 'utf8'), '1\n');
    assert.ok(driver.log().split('\n').includes(`tessaly-rillo: ${reason}`), driver.log());
  });
});
