// A draft streams into the Output panel in the real window; Stop (the button
// or Escape) ends the exchange at the provider and keeps the text so far,
// and a stream cut by the provider keeps its text with the reason.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key, READY_FINGERPRINT, makeDataDir, openWindow, readClipboard, readyConfig, startProviderServer } from './support/window.mjs';

let provider;
before(async () => {
  provider = await startProviderServer();
});
after(() => provider?.stop());

// A Chat Completions stream of `pieces`, one event each, as the provider sends it.
function chatStream(pieces) {
  const event = (choice) =>
    `data: ${JSON.stringify({ id: 'chatcmpl-1', object: 'chat.completion.chunk', model: 'm', choices: [{ index: 0, ...choice }] })}\n\n`;
  return [
    event({ delta: { role: 'assistant', content: '' }, finish_reason: null }),
    ...pieces.map((content) => event({ delta: { content }, finish_reason: null })),
    event({ delta: {}, finish_reason: 'stop' }),
    'data: [DONE]\n\n',
  ];
}

const WORDS = 'Hi Ana, Friday works for me and I will bring the figures we talked about. Cheers, Sam'.split(/(?<= )/);
const FULL = WORDS.join('');

// The provider check every few seconds may take a scripted reply: each is
// queued twice, and what is left is dropped before the next draft.
async function scriptDraft(item) {
  await provider.reset();
  await provider.script([item, item]);
}

const drafts = async () => (await provider.requests()).filter((r) => r.path.includes('chat/completions'));
const historyCount = async (app) => (await app.call('ListHistory', 50)).value.length;
const panelState = (app) => app.attr('.panel-output', 'data-state');

// Waits until the Output shows part of the stream while the draft is still
// being written (the button is still Stop).
async function streaming(app) {
  await app.waitFor(
    `const out = document.getElementById('prompt-output').value;
     return out.startsWith('Hi Ana,') && document.getElementById('generate-btn').textContent.trim() === 'Stop'
       && document.querySelector('.panel-output').dataset.state === 'streaming';`,
    'text shown while the draft is written',
    15000,
  );
}

async function stoppedAtServer() {
  let last;
  for (let i = 0; i < 100; i++) {
    last = (await drafts()).at(-1);
    if (last?.clientClosed) return last;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`the provider never saw the connection closed: ${JSON.stringify(last)}`);
}

test('drafts stream in, Stop and Escape end them with their text so far, a cut stream says so', async () => {
  const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
  const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
  try {
    await app.waitForProviderReady(12000);
    await app.type('#prompt-input', 'Ana asks about Friday');

    // The text is there before the provider has finished, then copied once complete
    await scriptDraft({ status: 200, partDelayMs: 300, stream: chatStream(WORDS) });
    await app.click('#generate-btn');
    await streaming(app);
    assert.equal(await app.isEnabled('#prompt-output'), false, 'the text is not edited while it grows');
    // Each part repaints the Output; without the GPU a blurred shadow under it
    // is blurred again every time and holds the page's next event back.
    const blurred = await app.driver.executeScript(`
      return [...document.querySelectorAll('*')].flatMap((el) =>
        getComputedStyle(el).boxShadow.split(/,(?![^(]*\\))/)
          .filter((shadow) => parseFloat((shadow.match(/-?[\\d.]+px/g) ?? [])[2] ?? '0') > 0)
          .map((shadow) => \`\${el.tagName.toLowerCase()}.\${[...el.classList].join('.')}: \${shadow.trim()}\`));`);
    assert.deepEqual(blurred, [], 'shadows drawn with a blur while a draft streams in');
    await app.screenshot('stream-streaming-light');
    await app.waitForText('#output-success', 'Copied to clipboard.', 20000);
    assert.equal(await app.value('#prompt-output'), FULL);
    assert.equal(await panelState(app), 'done');
    assert.equal(readClipboard(), FULL);
    assert.equal(await historyCount(app), 1);
    assert.equal(JSON.parse((await drafts())[0].body).stream, true);

    // Stop: the provider sees the connection closed; the text so far stays,
    // marked, neither copied nor recorded
    const parts = chatStream(WORDS);
    await scriptDraft({ status: 200, partDelayMs: 500, stream: parts });
    await app.click('#generate-btn');
    await streaming(app);
    await app.click('#generate-btn');
    await app.waitFor("return document.querySelector('.panel-output').dataset.state === 'stopped'", 'the stopped draft', 10000);
    const closed = await stoppedAtServer();
    assert.ok(closed.partsSent < parts.length, `stopped after ${closed.partsSent} of ${parts.length} parts`);
    const partial = await app.value('#prompt-output');
    assert.ok(partial.startsWith('Hi Ana,') && FULL.startsWith(partial) && partial !== FULL, partial);
    assert.equal(await app.text('#output-subtitle'), 'Stopped before the end: not copied, not in history.');
    assert.equal(await app.text('#generate-btn'), 'Generate');
    assert.equal(await app.isEnabled('#prompt-output'), true);
    assert.equal(await app.isShown('#output-success'), false);
    assert.equal(readClipboard(), FULL);
    assert.equal(await historyCount(app), 1);
    await app.screenshot('stream-stopped-light');
    assert.deepEqual(await app.audit(), []);

    // Escape stops as well
    await scriptDraft({ status: 200, partDelayMs: 500, stream: chatStream(WORDS) });
    await app.click('#generate-btn');
    await streaming(app);
    await (await app.find('#generate-btn')).sendKeys(Key.ESCAPE);
    await app.waitFor("return document.querySelector('.panel-output').dataset.state === 'stopped'", 'the draft stopped by Escape', 10000);
    await stoppedAtServer();
    assert.equal(await historyCount(app), 1);

    // A stream the provider cuts keeps its text and says so, with Retry
    await scriptDraft({ status: 200, partDelayMs: 100, stream: chatStream(WORDS).slice(0, 6), cutStream: true });
    await app.click('#generate-btn');
    await app.waitFor("return document.querySelector('.panel-output').dataset.state === 'cut-off'", 'the cut-off draft', 15000);
    assert.equal(await app.value('#prompt-output'), WORDS.slice(0, 5).join('').trimEnd());
    assert.match(await app.text('#draft-failure-text'), /^The draft was cut off: /);
    assert.equal(await app.isShown('#retry-btn'), true);
    assert.equal(await historyCount(app), 1);
    assert.equal(readClipboard(), FULL);
    await app.screenshot('stream-cut-off-light');
  } finally {
    await app.close();
    data.remove();
  }
});
