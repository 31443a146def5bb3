// rillo_generate against the local provider server: the draft as plain text,
// the order of its checks, provider failures as the desktop words them, the
// key hidden in every answer, calls side by side, cancellation, stalled
// providers, and no history written.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  call,
  callJSON,
  connect,
  eventually,
  freshHome,
  initializeRequest,
  rawSession,
  linuxOnly,
  onWine,
  startProviderServer,
} from './support.mjs';

const notReady =
  'Active communication fingerprint is not ready. Call rillo_save_personality or set it in Tessaly Rillo → Settings.';
const key = 'sk-test-generate-key';

let providers;
before(async () => {
  providers = await startProviderServer();
});
after(async () => {
  await providers.stop();
});

// A data folder with a ready fingerprint and Anthropic configured.
async function readyHome() {
  const home = freshHome();
  const session = await connect(home);
  await callJSON(session.client, 'rillo_save_personality', { content: 'I write short, warm sentences.' });
  const configured = await callJSON(session.client, 'rillo_configure_provider', { providerId: 'anthropic', apiKey: key });
  await session.close();
  return { home, model: configured.activeModel };
}

async function withServer(home, body) {
  const session = await connect(home, providers.env);
  try {
    await body(session.client);
  } finally {
    await session.close();
  }
  assert.equal(session.stderr, '');
  return session;
}

// A server on a fresh ready data folder, removed afterwards.
async function withReadyServer(body) {
  const { home } = await readyHome();
  try {
    await withServer(home, (client) => body(client, home));
  } finally {
    home.cleanup();
  }
}

const drafts = async () => (await providers.requests()).filter((r) => r.method === 'POST');

test('a draft comes back as plain text and leaves history.db untouched', async () => {
  const { home, model } = await readyHome();
  const history = path.join(home.dataDir, 'history.db');
  fs.writeFileSync(history, 'the desktop program’s history');
  const before = fs.statSync(history);
  const sent = (await drafts()).length;
  try {
    await withServer(home, async (client) => {
      const plain = await call(client, 'rillo_generate', { targetId: 'email', userInput: '\n  Thank Sam for the notes.  \n' });
      assert.deepEqual(plain, { text: `Test draft from ${model}.`, isError: false });
      const direct = await call(client, 'rillo_generate', {
        targetId: 'message-reply',
        toneId: 'direct',
        userInput: 'Running late',
      });
      assert.equal(direct.isError, false);
    });
    const [first, second] = (await drafts()).slice(sent);
    assert.equal(first.path, '/v1/messages');
    const body = JSON.parse(first.body);
    assert.match(JSON.stringify(body.system), /I write short, warm sentences\./);
    assert.doesNotMatch(JSON.stringify(body.system), /# Tone for this request/);
    assert.match(JSON.stringify(body.messages), /User context:\\nThank Sam for the notes\./);
    assert.match(JSON.stringify(JSON.parse(second.body).system), /lean direct:/);

    const after = fs.statSync(history);
    assert.equal(fs.readFileSync(history, 'utf8'), 'the desktop program’s history');
    assert.equal(after.mtimeMs, before.mtimeMs);
    assert.deepEqual(
      fs.readdirSync(home.dataDir).filter((name) => name.startsWith('history')),
      ['history.db'],
    );
  } finally {
    home.cleanup();
  }
});

test('a draft over HTTPS trusts the CA that CURL_CA_BUNDLE names and writes no history', { skip: linuxOnly('Windows trusts the CAs of its own store, not CURL_CA_BUNDLE') }, async () => {
  const { home, model } = await readyHome();
  const secure = await startProviderServer({ tls: true });
  try {
    const session = await connect(home, secure.env);
    try {
      assert.deepEqual(await call(session.client, 'rillo_generate', { targetId: 'social-post', userInput: 'Launch day' }), {
        text: `Test draft from ${model}.`,
        isError: false,
      });
    } finally {
      await session.close();
    }
    assert.equal(session.stderr, '');
    const [sent] = await secure.requests();
    assert.equal(sent.path, '/v1/messages');
    assert.equal(fs.existsSync(path.join(home.dataDir, 'history.db')), false);
    assert.deepEqual(
      fs.readdirSync(home.dataDir).filter((name) => name.startsWith('history')),
      [],
    );
  } finally {
    await secure.stop();
    home.cleanup();
  }
});

test('checks come in order and only the first problem is answered', async () => {
  await withReadyServer(async (client, home) => {
    const sent = (await drafts()).length;
    const cases = [
      [{ targetId: 'nope', toneId: 'nope', userInput: ' \n ' }, 'userInput is required.'],
      [
        { targetId: 'nope', toneId: 'nope', userInput: 'x' },
        'unknown targetId "nope". Call rillo_list_targets for valid values.',
      ],
      [
        { targetId: ' email', userInput: 'x' },
        'unknown targetId " email". Call rillo_list_targets for valid values.',
      ],
      [
        { targetId: 'email', toneId: '  ', userInput: 'x' },
        'unknown toneId "  ". Call rillo_list_tones for supported values.',
      ],
      [
        { targetId: 'email', toneId: 'Direct', userInput: 'x' },
        'unknown toneId "Direct". Call rillo_list_tones for supported values.',
      ],
    ];
    for (const [args, message] of cases) {
      assert.deepEqual(await call(client, 'rillo_generate', args), { text: message, isError: true }, message);
    }
    // An empty toneId means the fingerprint's own tone.
    assert.equal((await call(client, 'rillo_generate', { targetId: 'email', toneId: '', userInput: 'x' })).isError, false);

    // A fingerprint file that cannot be read, then one that is not ready.
    const file = path.join(home.dataDir, 'personas', 'personal.md');
    fs.rmSync(file);
    fs.mkdirSync(file);
    const valid = { targetId: 'email', userInput: 'x' };
    assert.deepEqual(await call(client, 'rillo_generate', valid), {
      text: 'Could not read communication fingerprint.',
      isError: true,
    });
    fs.rmdirSync(file);
    assert.deepEqual(await call(client, 'rillo_generate', valid), { text: notReady, isError: true });

    // A configuration that cannot be read outranks the fingerprint.
    fs.writeFileSync(path.join(home.dataDir, 'config.json'), '[');
    assert.deepEqual(await call(client, 'rillo_generate', valid), { text: 'Could not read config.', isError: true });
    // Only the one good call reached the provider.
    assert.equal((await drafts()).length - sent, 1);
  });
});

test('a folder without personas is not ready to draft', async () => {
  const home = freshHome();
  try {
    await withServer(home, async (client) => {
      assert.deepEqual(await call(client, 'rillo_generate', { targetId: 'email', userInput: 'hi' }), {
        text: notReady,
        isError: true,
      });
    });
  } finally {
    home.cleanup();
  }
});

test('provider failures read as the desktop program words them, never with the key', async () => {
  await withReadyServer(async (client, home) => {
    const args = { targetId: 'thread-reply', userInput: 'Agree with the plan.' };
    await providers.script({ status: 401, body: { error: { type: 'authentication_error', message: 'invalid api key' } } });
    assert.deepEqual(await call(client, 'rillo_generate', args), {
      text: 'Anthropic API rejected the API key. Update it in Settings → AI model.',
      isError: true,
    });
    await providers.script({ status: 529, body: { error: { type: 'overloaded_error', message: 'Overloaded' } } });
    assert.deepEqual(await call(client, 'rillo_generate', args), {
      text: 'Anthropic API is temporarily unavailable. Try again in a few minutes.',
      isError: true,
    });
    // A provider that quotes the key back: the answer hides it.
    await providers.script({
      status: 400,
      body: { error: { type: 'invalid_request_error', message: `Key ${key} may not use this model` } },
    });
    assert.deepEqual(await call(client, 'rillo_generate', args), {
      text: 'Anthropic API: Key [API key hidden] may not use this model',
      isError: true,
    });
    // A blank key: nothing is sent.
    await callJSON(client, 'rillo_configure_provider', { providerId: 'google', apiKey: 'k', setActive: false });
    const sent = (await drafts()).length;
    fs.writeFileSync(
      path.join(home.dataDir, 'config.json'),
      JSON.stringify({ activeProvider: 'google', personas: [{ id: 'personal', name: 'Personal' }] }),
    );
    const blank = await call(client, 'rillo_generate', args);
    assert.deepEqual(blank, {
      text: 'add your Google API key in Settings → AI model Open Settings → AI model to add your key',
      isError: true,
    });
    assert.equal((await drafts()).length, sent);
  });
});

test('a draft that quotes the key hides it as failures do', async () => {
  await withReadyServer(async (client) => {
    await providers.script({
      body: { type: 'message', role: 'assistant', content: [{ type: 'text', text: `Your key is ${key}; again: ${key}.` }] },
    });
    assert.deepEqual(await call(client, 'rillo_generate', { targetId: 'email', userInput: 'What is my key?' }), {
      text: 'Your key is [API key hidden]; again: [API key hidden].',
      isError: false,
    });
    // Echoes in another letter case, URL-encoded, or split by invisible characters.
    const encoded = [...key].map((c) => `%${c.charCodeAt(0).toString(16)}`).join('');
    const split = [...key].join('\u200b');
    await providers.script({
      body: {
        type: 'message',
        role: 'assistant',
        content: [{ type: 'text', text: `A ${key.toUpperCase()} B ${encoded} C ${split} D` }],
      },
    });
    assert.deepEqual(await call(client, 'rillo_generate', { targetId: 'email', userInput: 'And now?' }), {
      text: 'A [API key hidden] B [API key hidden] C [API key hidden] D',
      isError: false,
    });
  });
});

test('drafts run side by side with other calls', async () => {
  await withReadyServer(async (client) => {
    const sent = (await drafts()).length;
    const slowReply = {
      delayMs: 1500,
      body: { type: 'message', role: 'assistant', content: [{ type: 'text', text: 'Slow draft.' }] },
    };
    await providers.script([slowReply, slowReply]);
    const order = [];
    const slow = [1, 2].map((n) =>
      call(client, 'rillo_generate', { targetId: 'email', userInput: `draft ${n}` }).then((answer) => {
        order.push('draft');
        return answer;
      }),
    );
    // Both drafts reach the provider before either is answered.
    await eventually(async () => (await drafts()).length - sent === 2, 'two drafts at the provider');
    await client.ping();
    await call(client, 'rillo_list_tones');
    order.push('quick');
    for (const answer of await Promise.all(slow)) {
      assert.deepEqual(answer, { text: 'Slow draft.', isError: false });
    }
    assert.deepEqual(order, ['quick', 'draft', 'draft']);
  });
});

test('a cancelled draft is stopped and never answered', async () => {
  const { home } = await readyHome();
  const raw = rawSession(home, providers.env);
  try {
    raw.sendJSON(initializeRequest(1));
    await raw.next();
    const sent = (await drafts()).length;
    await providers.script({ delayMs: 800 });
    raw.sendJSON({
      jsonrpc: '2.0',
      id: 'draft',
      method: 'tools/call',
      params: { name: 'rillo_generate', arguments: { targetId: 'email', userInput: 'hello' } },
    });
    await eventually(async () => (await drafts()).length > sent, 'the draft at the provider');
    raw.sendJSON({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 'draft', reason: 'user' } });
    raw.sendJSON({ jsonrpc: '2.0', id: 'after', method: 'ping' });
    assert.deepEqual(await raw.next(), { jsonrpc: '2.0', id: 'after', result: {} });
  } finally {
    const { code, stderr } = await raw.end();
    assert.equal(code, 0);
    assert.equal(stderr, '');
    assert.deepEqual(raw.answers, []);
    assert.equal(raw.stdout.includes('"draft"'), false);
    home.cleanup();
  }
});

// Each draft waits on a provider that never answers.
test(
  'stalled drafts hold up neither other tools, nor threads, nor the end of input',
  { timeout: 30000, skip: linuxOnly('counts threads in /proc, which shows Wine\'s, not the program\'s') },
  async () => {
  const { home } = await readyHome();
  const stalled = await startProviderServer();
  const raw = rawSession(home, stalled.env);
  const count = 50;
  const answers = [];
  try {
    raw.sendJSON(initializeRequest(0));
    await raw.next();
    await stalled.script(Array.from({ length: count }, () => ({ delayMs: 600000 })));
    for (let id = 1; id <= count; id++) {
      raw.sendJSON({
        jsonrpc: '2.0',
        id,
        method: 'tools/call',
        params: { name: 'rillo_generate', arguments: { targetId: 'email', userInput: `draft ${id}` } },
      });
    }
    await eventually(async () => (await stalled.requests()).length > 0, 'drafts at the provider');
    raw.sendJSON({ jsonrpc: '2.0', id: 'tones', method: 'tools/call', params: { name: 'rillo_list_tones' } });
    for (let answer = await raw.next(); ; answer = await raw.next()) {
      answers.push(answer);
      if (answer.id === 'tones') break;
    }
    assert.equal(answers.at(-1).result.isError, false);
    // Drafts beyond what the server takes on are refused at once.
    const refused = answers.slice(0, -1);
    assert.notEqual(refused.length, 0);
    for (const answer of refused) {
      assert.deepEqual(answer.error, {
        code: -32000,
        message: 'Server busy: too many calls in progress; try again when some have been answered',
      });
    }
    const status = fs.readFileSync(`/proc/${raw.child.pid}/status`, 'utf8');
    const threads = Number(/^Threads:\s+(\d+)$/m.exec(status)[1]);
    assert.ok(threads < count / 2, `${threads} threads`);
  } finally {
    // End of input stops the drafts: the test's time limit is far below the
    // provider client's own.
    const { code, stderr } = await raw.end();
    await stalled.stop();
    home.cleanup();
    assert.equal(code, 0);
    assert.equal(stderr, '');
  }
  // Every draft got exactly one answer: refused, stopped, or never run.
  answers.push(...raw.answers);
  const ids = answers.map((answer) => answer.id).filter((id) => id !== 'tones');
  assert.deepEqual(ids.toSorted((a, b) => a - b), Array.from({ length: count }, (_, i) => i + 1));
  for (const answer of answers.filter((a) => a.id !== 'tones')) {
    const shutDown = answer.error?.message === 'Server shutting down: the call was not run';
    const busy = answer.error?.message?.startsWith('Server busy');
    assert.ok(shutDown || busy || answer.result?.isError === true, JSON.stringify(answer));
  }
});

test('a streamed draft tells a progress token of each piece and still answers one text', async () => {
  await withReadyServer(async (client) => {
    const textEvent = (text) =>
      `event: content_block_delta\ndata: ${JSON.stringify({
        type: 'content_block_delta',
        index: 0,
        delta: { type: 'text_delta', text },
      })}\n\n`;
    await providers.script({
      partDelayMs: 150,
      stream: [
        'event: message_start\ndata: {"type":"message_start","message":{"id":"msg_1","content":[]}}\n\n',
        textEvent('Hi Sam,'),
        textEvent(' thanks for'),
        textEvent(' the notes.'),
        'event: message_stop\ndata: {"type":"message_stop"}\n\n',
      ],
    });
    const seen = [];
    const answer = await client.callTool(
      { name: 'rillo_generate', arguments: { targetId: 'message-reply', userInput: 'Thank Sam' } },
      undefined,
      { onprogress: (progress) => seen.push(progress) },
    );
    assert.deepEqual(answer.content, [{ type: 'text', text: 'Hi Sam, thanks for the notes.' }]);
    assert.equal(answer.isError, false);
    assert.deepEqual(seen[0], { progress: 1, total: 2, message: 'request sent' });
    // The client may drop "answer received", which comes just before the answer.
    const pieces = seen.slice(1).filter((progress) => progress.message !== 'answer received');
    // The server sent five pieces, apart: each came on its own.
    assert.ok(pieces.length >= 3, JSON.stringify(seen));
    for (const [i, piece] of pieces.entries()) {
      assert.equal(piece.message, 'draft arriving');
      assert.ok(piece.progress > (i === 0 ? 1 : pieces[i - 1].progress) && piece.progress < 2);
    }

    // Cut off after the first piece: an error in one sentence, nothing passed off as the draft.
    // Wine's WinHTTP reads a chunked body cut short as a whole one (still open).
    if (onWine) return;
    await providers.script({
      stream: [textEvent('Hi Sam,')],
      cutStream: true,
    });
    const cut = await call(client, 'rillo_generate', { targetId: 'message-reply', userInput: 'Thank Sam' });
    assert.deepEqual(cut, {
      text: 'The draft was cut off: the connection to Anthropic was lost before it was finished.',
      isError: true,
    });
  });
});
