// Time from the provider writing a draft's first words to the Output panel
// showing them, in the real desktop window: the local provider server notes
// when it wrote each part of the stream (its wall clock), the page notes when
// the text first reaches the Output and the next frame that shows it (its
// own wall clock, performance.timeOrigin + performance.now(); same computer).
// Prints each draft and the median and worst; asserts nothing.
//
//   RILLO_APP=build/bin/tessaly-rillo RILLO_BIN_DIR=build/bin \
//     xvfb-run -a dbus-run-session -- node bench/desktop/first_text.mjs [--drafts 20]
//
// bench/desktop/first-text builds what it needs and runs it so.
import { parseArgs } from 'node:util';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from '../../tests/page/support/window.mjs';

const { values: opts } = parseArgs({
  options: {
    drafts: { type: 'string', default: '20' },
    // Between the stream's parts after the first words, as a provider writes.
    'part-ms': { type: 'string', default: '40' },
  },
});
const DRAFTS = Number(opts.drafts);
const PART_MS = Number(opts['part-ms']);

function chunk(choice) {
  const body = { id: 'chatcmpl-1', object: 'chat.completion.chunk', model: 'm', choices: [{ index: 0, ...choice }] };
  return `data: ${JSON.stringify(body)}\n\n`;
}

// The role event first, as providers send it, then the words; the first
// words are each draft's own, so the page can tell this draft from the last.
function stream(marker) {
  const words = `Hi Ana, ${marker} works for me. I will bring the figures we talked about. Cheers, Sam`.split(/(?<= )/);
  return [
    { delayMs: 150, data: chunk({ delta: { role: 'assistant', content: '' }, finish_reason: null }) },
    { delayMs: 150, data: chunk({ delta: { content: words[0] + words[1] + words[2] }, finish_reason: null }) },
    ...words.slice(3).map((content) => ({ delayMs: PART_MS, data: chunk({ delta: { content }, finish_reason: null }) })),
    { delayMs: PART_MS, data: chunk({ delta: {}, finish_reason: 'stop' }) },
    { delayMs: 0, data: 'data: [DONE]\n\n' },
  ];
}
const FIRST_TEXT_PART = 1;

// Installed before each draft: notes when the Output's text first holds
// `marker` (set: the page wrote it; frame: the next animation frame, the
// one that paints it).
const WATCH = `
  const marker = arguments[0];
  const now = () => performance.timeOrigin + performance.now();
  const out = document.getElementById('prompt-output');
  const plain = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value');
  const seen = { set: null, frame: null, clockSkew: now() - Date.now() };
  window.__firstText = seen;
  Object.defineProperty(out, 'value', {
    configurable: true,
    get() { return plain.get.call(this); },
    set(v) {
      plain.set.call(this, v);
      if (seen.set === null && String(v).includes(marker)) seen.set = now();
    },
  });
  const poll = () => {
    const el = document.getElementById('prompt-output');
    if (plain.get.call(el).includes(marker)) {
      seen.frame = now();
      delete out.value;
    } else {
      requestAnimationFrame(poll);
    }
  };
  requestAnimationFrame(poll);`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (ms) => `${ms.toFixed(1).padStart(6)} ms`;

const provider = await startProviderServer();
const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
const app = await openWindow({ dataDir: data, providerOrigin: provider.origin });
const shown = [];
const written = [];
try {
  await app.waitForProviderReady(15000);
  await app.type('#prompt-input', 'Ana asks whether Friday works');
  for (let i = 1; i <= DRAFTS; i++) {
    const marker = `draft ${i}`;
    await provider.reset();
    await provider.script([{ status: 200, method: 'POST', stream: stream(marker) }]);
    await app.driver.executeScript(WATCH, marker);
    await app.click('#generate-btn');
    await app.waitFor("return document.querySelector('.panel-output').dataset.state === 'done'", `draft ${i} to finish`, 20000);
    const seen = await app.driver.executeScript('return window.__firstText');
    const request = (await provider.requests()).find((r) => r.path.includes('chat/completions') && r.method === 'POST');
    const sentAt = request?.partsSentAt?.[FIRST_TEXT_PART];
    if (seen?.frame == null || sentAt === undefined) throw new Error(`draft ${i}: nothing measured: ${JSON.stringify({ seen, request })}`);
    shown.push(seen.frame - sentAt);
    if (seen.set !== null) written.push(seen.set - sentAt);
    console.log(
      `draft ${String(i).padStart(2)}: first words written → in the Output ${seen.set === null ? '     ?' : fmt(seen.set - sentAt)}, ` +
        `→ on screen (next frame) ${fmt(seen.frame - sentAt)}   (page clock − Date.now(): ${seen.clockSkew.toFixed(1)} ms)`,
    );
  }
} finally {
  await app.close();
  data.remove();
  provider.stop();
}

console.log(`\n${DRAFTS} drafts, parts every ${PART_MS} ms after the first words:`);
if (written.length > 0) console.log(`  provider's first words → Output text:   median ${fmt(median(written))}, worst ${fmt(Math.max(...written))}`);
console.log(`  provider's first words → frame shown:   median ${fmt(median(shown))}, worst ${fmt(Math.max(...shown))}   (target < 50 ms)`);
