// Clients that send their protocol version with every request: exact answers
// for discovery, the list, calls and refusals; draft progress and log messages
// only when asked for; a cancelled draft closes its provider connection and is
// never answered; and handshake clients on the same process as before.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  eventually,
  freshHome,
  initializeRequest,
  rawSession,
  releaseVersion,
  startProviderServer,
} from './support.mjs';

const version = '2026-07-28';
const meta = (extra = {}) => ({
  'io.modelcontextprotocol/protocolVersion': version,
  'io.modelcontextprotocol/clientInfo': { name: 'fixture', version: '1' },
  'io.modelcontextprotocol/clientCapabilities': {},
  ...extra,
});
const signed = { 'io.modelcontextprotocol/serverInfo': { name: 'tessaly-rillo', version: releaseVersion } };
const request = (id, method, params = {}, extra = {}) => ({
  jsonrpc: '2.0',
  id,
  method,
  params: { ...params, _meta: meta(extra) },
});

let providers;
before(async () => {
  providers = await startProviderServer();
});
after(async () => {
  await providers.stop();
});

async function withSession(body, env = {}) {
  const home = freshHome();
  const raw = rawSession(home, { ...providers.env, ...env });
  try {
    await body(raw);
  } finally {
    const { code, stderr } = await raw.end();
    home.cleanup();
    assert.equal(code, 0);
    assert.equal(stderr, '');
  }
}

test('server/discover names the versions, capabilities and the server, cacheable', async () => {
  await withSession(async (raw) => {
    raw.sendJSON(request('d', 'server/discover'));
    assert.deepEqual(await raw.next(), {
      jsonrpc: '2.0',
      id: 'd',
      result: {
        supportedVersions: [version],
        capabilities: { tools: {}, logging: {} },
        ttlMs: 3600000,
        cacheScope: 'public',
        resultType: 'complete',
        _meta: signed,
      },
    });
  });
});

test('tools/list and tools/call answer as for handshake clients, marked complete and signed', async () => {
  await withSession(async (raw) => {
    raw.sendJSON(initializeRequest(0));
    await raw.next();
    raw.sendJSON({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
    const legacy = (await raw.next()).result;
    raw.sendJSON(request(2, 'tools/list'));
    assert.deepEqual(await raw.next(), {
      jsonrpc: '2.0',
      id: 2,
      result: { tools: legacy.tools, ttlMs: 3600000, cacheScope: 'public', resultType: 'complete', _meta: signed },
    });
    raw.sendJSON({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'rillo_list_tones' } });
    const old = (await raw.next()).result;
    assert.equal(old.resultType, undefined);
    raw.sendJSON(request(4, 'tools/call', { name: 'rillo_list_tones' }));
    assert.deepEqual(await raw.next(), { jsonrpc: '2.0', id: 4, result: { ...old, resultType: 'complete', _meta: signed } });
    raw.sendJSON(request(5, 'tools/call', { name: 'rillo_rename_persona', arguments: { personaId: 'x' } }));
    assert.deepEqual(await raw.next(), {
      jsonrpc: '2.0',
      id: 5,
      result: {
        content: [{ type: 'text', text: 'Missing required argument "name".' }],
        isError: true,
        resultType: 'complete',
        _meta: signed,
      },
    });
  });
});

// Each row: what is sent, and the exact error answered.
const refusals = [
  [
    'a version the server does not speak',
    request(1, 'tools/list', {}, { 'io.modelcontextprotocol/protocolVersion': '1900-01-01' }),
    { code: -32022, message: 'Unsupported protocol version', data: { supported: [version], requested: '1900-01-01' } },
  ],
  [
    'a handshake version sent per request',
    request(2, 'server/discover', {}, { 'io.modelcontextprotocol/protocolVersion': '2025-11-25' }),
    { code: -32022, message: 'Unsupported protocol version', data: { supported: [version], requested: '2025-11-25' } },
  ],
  [
    'server/discover without _meta',
    { jsonrpc: '2.0', id: 3, method: 'server/discover' },
    {
      code: -32602,
      message: 'Invalid params: "_meta" must name the protocol version in io.modelcontextprotocol/protocolVersion',
    },
  ],
  [
    'no client capabilities',
    request(4, 'tools/list', {}, { 'io.modelcontextprotocol/clientCapabilities': undefined }),
    {
      code: -32602,
      message:
        'Invalid params: "_meta" must carry the client capabilities as an object in io.modelcontextprotocol/clientCapabilities',
    },
  ],
  [
    'an unknown log level',
    request(5, 'tools/list', {}, { 'io.modelcontextprotocol/logLevel': 'loud' }),
    {
      code: -32602,
      message:
        'Invalid params: io.modelcontextprotocol/logLevel must be one of debug, info, notice, warning, error, critical, alert, emergency',
    },
  ],
  ['ping, gone from this era', request(6, 'ping'), { code: -32601, message: 'Method not found: ping' }],
  ['initialize with _meta', request(7, 'initialize'), { code: -32601, message: 'Method not found: initialize' }],
  ['logging/setLevel', request(8, 'logging/setLevel', { level: 'info' }), { code: -32601, message: 'Method not found: logging/setLevel' }],
  ['an unknown tool', request(9, 'tools/call', { name: 'nope' }), { code: -32602, message: 'Unknown tool: nope' }],
];

test('refusals carry the modern codes', async () => {
  await withSession(async (raw) => {
    for (const [what, sent, error] of refusals) {
      raw.sendJSON(sent);
      assert.deepEqual(await raw.next(), { jsonrpc: '2.0', id: sent.id, error }, what);
    }
  });
});

// Saves a fingerprint and an Anthropic key through modern calls.
async function makeReady(raw) {
  raw.sendJSON(request('fp', 'tools/call', { name: 'rillo_save_personality', arguments: { content: 'Short, warm.' } }));
  assert.equal((await raw.next()).result.isError, false);
  raw.sendJSON(
    request('key', 'tools/call', {
      name: 'rillo_configure_provider',
      arguments: { providerId: 'anthropic', apiKey: 'sk-test-modern-key' },
    }),
  );
  assert.equal((await raw.next()).result.isError, false);
}

const draft = (id, extra) =>
  request(id, 'tools/call', { name: 'rillo_generate', arguments: { targetId: 'email', userInput: 'hello' } }, extra);

test('a draft reports progress for a token and log messages only for a level', async () => {
  await withSession(async (raw) => {
    await makeReady(raw);
    raw.sendJSON(draft('quiet', {}));
    const quiet = await raw.next();
    assert.equal(quiet.id, 'quiet');
    assert.equal(quiet.result.isError, false);

    raw.sendJSON(draft('told', { progressToken: 7, 'io.modelcontextprotocol/logLevel': 'info' }));
    const seen = [];
    for (let message = await raw.next(); ; message = await raw.next()) {
      seen.push(message);
      if (message.id === 'told') break;
    }
    const progress = (n, text) => ({
      jsonrpc: '2.0',
      method: 'notifications/progress',
      params: { progressToken: 7, progress: n, total: 2, message: text },
    });
    const log = (text) => ({
      jsonrpc: '2.0',
      method: 'notifications/message',
      params: { level: 'info', logger: 'tessaly-rillo', data: text },
    });
    // The draft streams: pieces in between move the progress on, with no log message.
    const pieces = seen.filter((m) => m.params?.message === 'draft arriving');
    for (const piece of pieces) assert.equal(piece.params.progressToken, 7);
    assert.deepEqual(
      seen.slice(0, -1).filter((m) => !pieces.includes(m)),
      [progress(1, 'request sent'), log('request sent'), progress(2, 'answer received'), log('answer received')],
    );
    assert.equal(seen.at(-1).result.isError, false);

    // A level above info asks for none of these.
    raw.sendJSON(draft('warnings', { 'io.modelcontextprotocol/logLevel': 'warning' }));
    assert.equal((await raw.next()).id, 'warnings');
  });
});

for (const era of ['modern', 'legacy']) {
  test(`a cancelled ${era} draft closes its provider connection and is never answered`, async () => {
    let session;
    await withSession(async (raw) => {
      session = raw;
      await makeReady(raw);
      if (era === 'legacy') {
        raw.sendJSON(initializeRequest('init'));
        await raw.next();
      }
      const before = (await providers.requests()).length;
      await providers.script({ delayMs: 600000 });
      const sent = draft('slow', { progressToken: 'p' });
      if (era === 'legacy') delete sent.params._meta['io.modelcontextprotocol/protocolVersion'];
      raw.sendJSON(sent);
      await eventually(async () => (await providers.requests()).length > before, 'the draft at the provider');
      raw.sendJSON({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 'slow' } });
      const closed = await eventually(async () => {
        const seen = (await providers.requests()).slice(before);
        return seen.length === 1 && seen[0].clientClosed ? seen : null;
      }, 'the provider connection closed');
      assert.equal(closed[0].path, '/v1/messages');
      raw.sendJSON(request('after', 'tools/call', { name: 'rillo_list_tones' }));
      // Only the progress made before the cancel may come first.
      for (let message = await raw.next(); message.id !== 'after'; message = await raw.next()) {
        assert.equal(message.method, 'notifications/progress');
        assert.equal(message.params.message, 'request sent');
      }
    });
    // The process has ended: nothing ever came for the draft itself.
    assert.equal(session.stdout.includes('"id":"slow"'), false);
    assert.equal(session.stdout.includes('answer received'), false);
  });
}
