// The protocol as an agent application meets it: the handshake, the tools
// list, concurrent calls, and exact JSON-RPC errors for what a well-behaved
// client never sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  call,
  connect,
  freshHome,
  initializeRequest,
  rawSession,
  releaseVersion,
  onWine,
} from './support.mjs';

const newest = '2025-11-25';

test('initialize names the server, its version and its capabilities', async () => {
  const home = freshHome();
  const session = await connect(home);
  try {
    assert.deepEqual(session.client.getServerVersion(), {
      name: 'tessaly-rillo',
      version: releaseVersion,
    });
    assert.deepEqual(session.client.getServerCapabilities(), {
      tools: { listChanged: true },
      logging: {},
    });
    assert.deepEqual(await session.client.ping(), {});
    assert.deepEqual(await session.client.setLoggingLevel('debug'), {});
  } finally {
    await session.close();
    home.cleanup();
  }
  assert.equal(session.stderr, '');
});

test('the protocol version is the client’s when supported, else the newest', async () => {
  const home = freshHome();
  const raw = rawSession(home);
  try {
    const cases = [
      ['2025-11-25', '2025-11-25'],
      ['2025-06-18', '2025-06-18'],
      ['2025-03-26', '2025-03-26'],
      ['2024-11-05', '2024-11-05'],
      ['2024-10-07', newest],
      ['3000-01-01', newest],
    ];
    for (const [index, [asked, expected]] of cases.entries()) {
      raw.sendJSON(initializeRequest(index, asked));
      const answer = await raw.next();
      assert.equal(answer.id, index);
      assert.equal(answer.result.protocolVersion, expected, `asked ${asked}`);
      assert.deepEqual(answer.result.serverInfo, { name: 'tessaly-rillo', version: releaseVersion });
    }
  } finally {
    const { code, stderr } = await raw.end();
    assert.equal(code, 0);
    assert.equal(stderr, '');
    home.cleanup();
  }
});

test('many calls in flight at once each get their own answer', async () => {
  const home = freshHome();
  const session = await connect(home);
  try {
    const calls = [];
    for (let i = 0; i < 24; i++) {
      if (i % 3 === 0) {
        calls.push(call(session.client, 'rillo_list_tones').then((r) => ['tones', r]));
      } else if (i % 3 === 1) {
        calls.push(call(session.client, 'rillo_list_providers').then((r) => ['providers', r]));
      } else {
        calls.push(session.client.ping().then((r) => ['ping', r]));
      }
    }
    for (const [kind, answer] of await Promise.all(calls)) {
      if (kind === 'ping') {
        assert.deepEqual(answer, {});
      } else {
        assert.equal(answer.isError, false);
        const ids = JSON.parse(answer.text).map((entry) => entry.id);
        assert.equal(ids.includes(kind === 'tones' ? 'fingerprint' : 'openai'), true);
      }
    }
  } finally {
    await session.close();
    home.cleanup();
  }
});

test('end of input right after start ends the server quietly', async () => {
  const home = freshHome();
  const raw = rawSession(home);
  const { code, stderr } = await raw.end();
  assert.equal(code, 0);
  assert.equal(stderr, '');
  assert.equal(raw.stdout, '');
  home.cleanup();
});

// The libraries the program may map before a tool needs one (libc, say), as the
// build links it; everything else is loaded on first use.
const startLibraries = process.env.RILLO_MCP_START_LIBS;

test(
  'answering the handshake and the tools list maps no library but the start-up ones',
  { skip: !startLibraries && 'this build links its libraries the ordinary way' },
  async () => {
    const home = freshHome();
    const raw = rawSession(home);
    try {
      raw.sendJSON(initializeRequest(1));
      assert.equal((await raw.next()).id, 1);
      raw.sendJSON({ jsonrpc: '2.0', id: 2, method: 'tools/list' });
      assert.equal((await raw.next()).id, 2);
      const mapped = new Set(
        fs
          .readFileSync(`/proc/${raw.child.pid}/maps`, 'utf8')
          .split('\n')
          .map((line) => line.split(/\s+/)[5] ?? '')
          .filter((file) => /\.so(\.|$)/.test(file))
          .map((file) => path.basename(file))
          .filter((name) => !name.startsWith('ld-linux')),
      );
      assert.deepEqual([...mapped].sort(), startLibraries.split(',').sort());
    } finally {
      const { code, stderr } = await raw.end();
      home.cleanup();
      assert.equal(code, 0);
      assert.equal(stderr, '');
    }
  },
);

test('a call in flight at end of input is answered before the server ends', async () => {
  const home = freshHome();
  const raw = rawSession(home);
  raw.sendJSON(initializeRequest(1));
  raw.sendJSON({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'rillo_list_tones' } });
  raw.child.stdin.end();
  const answers = [await raw.next(), await raw.next()];
  assert.deepEqual(
    answers.map((a) => a.id),
    [1, 2],
  );
  assert.equal(answers[1].result.isError, false);
  assert.equal(await raw.exited, 0);
  home.cleanup();
});

test('a connection whose output is gone ends with status 1 and the reason', async () => {
  const home = freshHome();
  const raw = rawSession(home);
  raw.child.stdout.destroy();
  raw.sendJSON(initializeRequest(1));
  const { code, stderr } = await raw.end();
  assert.equal(code, 1);
  // The Windows C runtime reports a closed pipe as EINVAL; the line is the same.
  const reason = onWine ? 'invalid argument' : 'broken pipe';
  assert.equal(stderr, `mcp server: write standard output: ${reason}\n`);
  home.cleanup();
});

test('a line over 16 MiB is answered with an error and the next line is served', async () => {
  const home = freshHome();
  const raw = rawSession(home);
  try {
    raw.sendJSON(initializeRequest(1));
    assert.equal((await raw.next()).id, 1);
    // A request whose string runs past 16 MiB, sent in pieces, then a ping.
    const piece = 'x'.repeat(1024 * 1024);
    raw.send('{"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":"');
    for (let i = 0; i < 17; i += 1) raw.send(piece);
    raw.send('"}}\n');
    raw.sendJSON({ jsonrpc: '2.0', id: 3, method: 'ping' });
    assert.deepEqual(await raw.next(), {
      jsonrpc: '2.0',
      id: null,
      error: { code: -32600, message: 'Invalid Request: the line is longer than 16 MiB and was not read' },
    });
    assert.deepEqual(await raw.next(), { jsonrpc: '2.0', id: 3, result: {} });
  } finally {
    const { code, stderr } = await raw.end();
    home.cleanup();
    assert.equal(code, 0);
    assert.equal(stderr, '');
  }
});

// Each row: what is sent, and the error code and id of the answer.
const protocolErrors = [
  ['malformed JSON', '{"jsonrpc":"2.0","id":1,"method":', -32700, null],
  ['a secret in malformed JSON is not echoed', '{"apiKey":"sk-test-raw-secret"', -32700, null],
  ['a batch', '[{"jsonrpc":"2.0","id":1,"method":"ping"}]', -32600, null],
  ['an empty batch', '[]', -32600, null],
  ['a bare number', '42', -32600, null],
  ['no jsonrpc member', '{"id":3,"method":"ping"}', -32600, 3],
  ['jsonrpc 1.0', '{"jsonrpc":"1.0","id":4,"method":"ping"}', -32600, 4],
  ['a method that is not a string', '{"jsonrpc":"2.0","id":5,"method":7}', -32600, 5],
  ['neither method nor answer', '{"jsonrpc":"2.0","id":6}', -32600, 6],
  ['an id that is an object', '{"jsonrpc":"2.0","id":{},"method":"ping"}', -32600, null],
  ['params that are a string', '{"jsonrpc":"2.0","id":8,"method":"ping","params":"x"}', -32600, 8],
  ['an unknown method', '{"jsonrpc":"2.0","id":9,"method":"resources/list"}', -32601, 9],
  ['initialize without a version', '{"jsonrpc":"2.0","id":10,"method":"initialize","params":{}}', -32602, 10],
  ['tools/call without params', '{"jsonrpc":"2.0","id":11,"method":"tools/call"}', -32602, 11],
  ['a tool name that is not a string', '{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":1}}', -32602, 12],
  [
    'arguments that are not an object',
    '{"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"rillo_list_tones","arguments":[]}}',
    -32602,
    13,
  ],
  [
    'arguments that are null',
    '{"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"rillo_list_tones","arguments":null}}',
    -32602,
    14,
  ],
  ['an unknown tool', '{"jsonrpc":"2.0","id":"t","method":"tools/call","params":{"name":"rillo_nope"}}', -32602, 't'],
  ['an unknown log level', '{"jsonrpc":"2.0","id":16,"method":"logging/setLevel","params":{"level":"loud"}}', -32602, 16],
];

test('what a well-behaved client never sends gets exact JSON-RPC errors', async () => {
  const home = freshHome();
  const raw = rawSession(home);
  try {
    raw.sendJSON(initializeRequest(0));
    await raw.next();
    for (const [what, line, code, id] of protocolErrors) {
      raw.send(line + '\n');
      const answer = await raw.next();
      assert.equal(answer.jsonrpc, '2.0', what);
      assert.equal(answer.error?.code, code, `${what}: ${JSON.stringify(answer)}`);
      assert.equal(answer.id, id, what);
      assert.equal(typeof answer.error.message, 'string', what);
    }
    // Notifications, answers to nothing and blank lines get no reply; a
    // trailing carriage return is ignored.
    raw.send('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
    raw.send('{"jsonrpc":"2.0","method":"notifications/whatever","params":{}}\n');
    raw.send('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":999}}\n');
    raw.send('{"jsonrpc":"2.0","id":77,"result":{}}\n');
    raw.send('\n   \r\n');
    raw.send('{"jsonrpc":"2.0","id":"last","method":"ping"}\r\n');
    assert.deepEqual(await raw.next(), { jsonrpc: '2.0', id: 'last', result: {} });
  } finally {
    const { code, stderr } = await raw.end();
    assert.equal(code, 0);
    assert.equal(stderr, '');
    assert.equal(raw.stdout.includes('sk-test-raw-secret'), false);
    home.cleanup();
  }
});

test('a line nested too deep is a parse error and the server keeps serving', async () => {
  const home = freshHome();
  const raw = rawSession(home);
  try {
    raw.sendJSON(initializeRequest(1));
    await raw.next();
    const depth = 105000;
    raw.send(`{"jsonrpc":"2.0","id":2,"method":"tools/call","params":${'['.repeat(depth)}${']'.repeat(depth)}}\n`);
    const answer = await raw.next();
    assert.equal(answer.error?.code, -32700, JSON.stringify(answer));
    assert.equal(answer.id, null);
    raw.sendJSON({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'rillo_list_tones' } });
    assert.equal((await raw.next()).result?.isError, false);
  } finally {
    const { code, stderr } = await raw.end();
    assert.equal(code, 0);
    assert.equal(stderr, '');
    home.cleanup();
  }
});

test('arguments that fail the schema never reach the tool', async () => {
  const home = freshHome();
  const session = await connect(home);
  try {
    const cases = [
      ['rillo_list_tones', { extra: 1 }, 'Unknown argument "extra". This tool takes no arguments.'],
      [
        'rillo_set_active_provider',
        { providerId: 'openai', providerID: 'x' },
        'Unknown argument "providerID". Accepted arguments: providerId.',
      ],
      ['rillo_set_active_provider', {}, 'Missing required argument "providerId".'],
      ['rillo_configure_provider', { providerId: 'openai' }, 'Missing required argument "apiKey".'],
      [
        'rillo_configure_provider',
        { providerId: 'openai', apiKey: 'k', setActive: 'yes' },
        'Argument "setActive" must be a boolean, not a string.',
      ],
      [
        'rillo_configure_provider',
        { providerId: 'openai', apiKey: 'k', model: null },
        'Argument "model" must be a string, not null.',
      ],
      ['rillo_set_active_provider', { providerId: 7 }, 'Argument "providerId" must be a string, not a number.'],
    ];
    for (const [tool, args, message] of cases) {
      assert.deepEqual(await call(session.client, tool, args), { text: message, isError: true });
    }
    // The handlers never ran: any of them would have created config.json.
    assert.equal(fs.existsSync(path.join(home.dataDir, 'config.json')), false);
  } finally {
    await session.close();
    home.cleanup();
  }
  assert.equal(session.stderr, '');
});
