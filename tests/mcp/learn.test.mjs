// rillo_learn_fingerprint against the local provider server: what was noticed
// and the provider's proposal, saved only with apply; only the user's own
// words reach the provider; failures are tool errors that change no file.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { call, callJSON, connect, freshHome, startProviderServer } from './support.mjs';

const key = 'sk-test-learn-key';
const current = 'I write short, warm sentences.';
const proposal = [
  '# Communication fingerprint',
  '',
  '## Tone',
  'Warm and quick: "Can we move the demo to Thursday?"',
  '',
  '## Greetings and sign-offs',
  'Opens with "Hi [name]," and closes with "Best,".',
].join('\n');

// Two strings: a mail with a quoted reply and a signature, and two chat
// messages separated by a line of dashes.
const samples = [
  [
    'Hi Alex,',
    '',
    'Thanks for the draft! Can we move the demo to Thursday?',
    '',
    'Best,',
    'Sam',
    '',
    'On Mon, 2 Mar 2026 at 09:00, Alex <alex@example.org> wrote:',
    '> Here is the confidential pricing sheet.',
    '',
    '-- ',
    'Sam Quill | Example Corp | +1 555 0100',
  ].join('\n'),
  "hey jo, see you at 8?\n---\nok sounds good, i'll bring the slides",
];

let providers;
before(async () => {
  providers = await startProviderServer();
});
after(async () => {
  await providers.stop();
});

// A data folder with a fingerprint and, unless told otherwise, Anthropic configured.
async function home({ provider = true } = {}) {
  const made = freshHome();
  const session = await connect(made);
  await callJSON(session.client, 'rillo_save_personality', { content: current });
  if (provider) {
    await callJSON(session.client, 'rillo_configure_provider', { providerId: 'anthropic', apiKey: key });
  }
  await session.close();
  return made;
}

// Every file under the data folder with its bytes.
function snapshot(dir) {
  const files = {};
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (entry.isFile()) {
      const file = path.join(entry.parentPath ?? entry.path, entry.name);
      files[path.relative(dir, file)] = fs.readFileSync(file).toString('base64');
    }
  }
  return files;
}

async function withServer(made, body) {
  const session = await connect(made, providers.env);
  try {
    await body(session.client);
  } finally {
    await session.close();
  }
  assert.equal(session.stderr, '');
}

const posts = async () => (await providers.requests()).filter((r) => r.method === 'POST');
const anthropicReply = (text) => ({
  body: {
    id: 'msg_learn',
    type: 'message',
    role: 'assistant',
    model: 'claude',
    content: [{ type: 'text', text }],
    stop_reason: 'end_turn',
    usage: { input_tokens: 10, output_tokens: 25 },
  },
});

test('without apply the answer is what was noticed and the proposal, and no file changes', async () => {
  const made = await home();
  try {
    const before = snapshot(made.dataDir);
    const sent = (await posts()).length;
    await withServer(made, async (client) => {
      await providers.script(anthropicReply(proposal));
      const answer = await callJSON(client, 'rillo_learn_fingerprint', { samples });
      assert.equal(answer.fingerprint, proposal);
      assert.equal(answer.saved, false);
      assert.equal(answer.messages, 3);
      assert.equal(answer.words, 28);
      assert.equal(answer.capNote, undefined);
      assert.ok(answer.noticed.length > 0);
      assert.ok(answer.noticed.every((sentence) => typeof sentence === 'string' && sentence.endsWith('.')));
      assert.equal(answer.path, undefined);
    });
    assert.deepEqual(snapshot(made.dataDir), before);

    // The provider got the user's words and the measurements, not the quoted
    // reply or the signature.
    const requests = (await posts()).slice(sent);
    assert.equal(requests.length, 1);
    assert.equal(requests[0].path, '/v1/messages');
    const user = JSON.stringify(JSON.parse(requests[0].body).messages);
    for (const words of ['Can we move the demo to Thursday?', 'hey jo, see you at 8?', "i'll bring the slides", 'Measurements of the messages']) {
      assert.ok(user.includes(words), words);
    }
    for (const excluded of ['confidential pricing', 'Alex <alex@example.org> wrote', 'Example Corp', '555 0100']) {
      assert.ok(!user.includes(excluded), excluded);
    }
  } finally {
    made.cleanup();
  }
});

test('with apply the proposal becomes the persona’s fingerprint on disk', async () => {
  const made = await home();
  try {
    await withServer(made, async (client) => {
      await providers.script(anthropicReply(`${proposal}\n\n`));
      const active = await callJSON(client, 'rillo_learn_fingerprint', { samples, apply: true });
      assert.equal(active.saved, true);
      assert.equal(active.fingerprint, proposal);
      assert.equal(fs.readFileSync(active.path, 'utf8').trim(), proposal);
      assert.equal(path.dirname(active.path), path.join(made.dataDir, 'personas'));

      await providers.script(anthropicReply('# Work voice\n\nShort and direct.'));
      const work = await callJSON(client, 'rillo_learn_fingerprint', { samples: [samples[1]], personaName: 'Work', apply: true });
      assert.equal(work.persona, 'Work');
      assert.notEqual(work.personaId, active.personaId);
      assert.equal(fs.readFileSync(work.path, 'utf8').trim(), '# Work voice\n\nShort and direct.');
      // The first persona kept its learned fingerprint.
      assert.equal(fs.readFileSync(active.path, 'utf8').trim(), proposal);
    });
  } finally {
    made.cleanup();
  }
});

test('failures are tool errors with the sentence and leave every file as it was', async () => {
  const made = await home();
  const bare = await home({ provider: false });
  try {
    const before = snapshot(made.dataDir);
    const sent = (await posts()).length;
    await withServer(made, async (client) => {
      const cases = [
        [{ samples: [] }, 'Paste at least one message you wrote.'],
        [{ samples: ['', '  \n \t'], apply: true }, 'Paste at least one message you wrote.'],
        [
          { samples: ['> only a quote\n-- \nSam'], apply: true },
          'The pasted text holds no words of yours once quoted replies, forwarded mail and signatures are removed.',
        ],
        [{ samples: ['hi', 1] }, 'Argument "samples" must be an array of strings, not an array.'],
        [{ samples: 'hi' }, 'Argument "samples" must be an array of strings, not a string.'],
        [{ apply: true }, 'Missing required argument "samples".'],
      ];
      for (const [args, message] of cases) {
        assert.deepEqual(await call(client, 'rillo_learn_fingerprint', args), { text: message, isError: true }, message);
      }
      await providers.script({ status: 401, body: { error: { type: 'authentication_error', message: `invalid api key ${key}` } } });
      assert.deepEqual(await call(client, 'rillo_learn_fingerprint', { samples, apply: true }), {
        text: 'Anthropic API rejected the API key. Update it in Settings → AI model.',
        isError: true,
      });
    });
    // Only the call with good samples reached the provider.
    assert.equal((await posts()).length - sent, 1);
    assert.deepEqual(snapshot(made.dataDir), before);

    const bareBefore = snapshot(bare.dataDir);
    await withServer(bare, async (client) => {
      const answer = await call(client, 'rillo_learn_fingerprint', { samples, apply: true });
      assert.equal(answer.isError, true);
      assert.match(answer.text, /API key/);
    });
    assert.deepEqual(snapshot(bare.dataDir), bareBefore);
  } finally {
    made.cleanup();
    bare.cleanup();
  }
});

// Six chat messages of one writer (tests/fixtures/writers): "hey [name]!",
// "x [name]", emoji, lower case.
const sam = fs
  .readFileSync(new URL('../fixtures/writers/en_sam_chat.txt', import.meta.url), 'utf8')
  .split(/\n---\n/);
const formal =
  'Dear Priya,\n\nThank you for your message. I will review the deck and send my comments by Friday.\n\nBest regards,\nSam';
const own = "hey Priya!\n\nsure, i'll look at the deck tonight 😊 you'll have my notes by friday.\n\nx Sam";

test('habits learned with apply are kept beside the fingerprint and check every draft', async () => {
  const made = await home();
  try {
    await withServer(made, async (client) => {
      // Before any habits: the draft alone, no voice check.
      await providers.script(anthropicReply(formal));
      const plain = await client.callTool({
        name: 'rillo_generate',
        arguments: { targetId: 'email', userInput: 'Can you review the deck before Friday?' },
      });
      assert.equal(plain.content[0].text, formal);
      assert.deepEqual(plain.structuredContent, { text: formal });

      await providers.script(anthropicReply(proposal));
      const learned = await callJSON(client, 'rillo_learn_fingerprint', { samples: sam, apply: true });
      assert.equal(learned.language, 'English');
      assert.ok(learned.noticed.includes('You sign off 6 of 6 messages with "x [name]" (6).'), learned.noticed.join('\n'));
      const habitsFile = path.join(made.dataDir, 'personas', `${learned.personaId}.habits.json`);
      assert.equal(fs.statSync(habitsFile).mode & 0o777, 0o600);
      const habits = fs.readFileSync(habitsFile, 'utf8');
      for (const text of ['Priya', 'running a bit late', 'Sam"']) assert.ok(!habits.includes(text), text);

      // A draft in someone else's manner: the text item is still the draft alone.
      await providers.script(anthropicReply(formal));
      const flagged = await client.callTool({
        name: 'rillo_generate',
        arguments: { targetId: 'email', userInput: 'Can you review the deck before Friday?' },
      });
      assert.equal(flagged.content.length, 1);
      assert.equal(flagged.content[0].text, formal);
      const check = flagged.structuredContent.voiceCheck;
      assert.equal(flagged.structuredContent.text, formal);
      assert.deepEqual(
        check.differences.map((d) => d.habit),
        ['greeting', 'sign-off', 'emoji', 'lower-case'],
      );
      assert.equal(check.differences[0].text, 'Opens with "Dear Priya," — you usually open with "hey …!".');
      assert.equal(check.matched, check.habits - 4);

      // Refined with the differences as the instruction: the draft goes back
      // as the model's turn, and the new one keeps the habits.
      const sent = (await posts()).length;
      await providers.script(anthropicReply(own));
      const refined = await client.callTool({
        name: 'rillo_generate',
        arguments: {
          targetId: 'email',
          userInput: 'Can you review the deck before Friday?',
          previousDraft: formal,
          instruction: check.differences.map((d) => d.instruction).join('\n'),
        },
      });
      assert.equal(refined.content[0].text, own);
      assert.deepEqual(refined.structuredContent.voiceCheck.differences, []);
      const [request] = (await posts()).slice(sent);
      const body = JSON.parse(request.body);
      assert.deepEqual(body.messages.map((m) => m.role), ['user', 'assistant', 'user']);
      assert.equal(body.messages[1].content, formal);
      assert.match(body.messages[2].content, /^Open with "hey \[name\]!" as I do/);

      // A refinement needs both parts, and a bounded instruction.
      for (const [args, message] of [
        [{ previousDraft: formal }, 'instruction is required with previousDraft.'],
        [{ instruction: 'Shorter' }, 'previousDraft is required with instruction.'],
        [{ previousDraft: formal, instruction: 'x'.repeat(2001) }, 'instruction is too long: keep it under 2,000 characters.'],
      ]) {
        const refused = await call(client, 'rillo_generate', { targetId: 'email', userInput: 'x', ...args });
        assert.deepEqual(refused, { text: message, isError: true });
      }
    });
  } finally {
    made.cleanup();
  }
});
