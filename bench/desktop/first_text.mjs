// Time from the provider writing a draft's first words to the Output panel
// showing them, in the real desktop window: the local provider server notes
// when it wrote each part of the stream (its wall clock), the program logs
// when it handed the text to the page, and the page notes when it was given
// the event, when the text reached the Output and the next frame that shows
// it (its own wall clock, performance.timeOrigin + performance.now(); same
// computer). Prints each draft and the median and worst of each stage, with
// the machine's load; asserts nothing.
//
//   RILLO_APP=build/bin/tessaly-rillo RILLO_BIN_DIR=build/bin \
//     xvfb-run -a dbus-run-session -- node bench/desktop/first_text.mjs [--drafts 20]
//
// bench/desktop/first-text builds what it needs and runs it so.
//
// To find where the time goes: --probe prints the page's visibility and
// focus, the gaps in its main thread (a 5 ms timer that comes late), the
// script time of the events, and what one rendering update costs after a few
// changes, the page otherwise idle; --script-click clicks Generate from the
// page (and, with --probe, times the rendering updates after it); --no-frame
// leaves out the frame watch; --css RULES adds a style sheet; --env NAME=VALUE
// (repeatable) starts the program with that variable.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { READY_FINGERPRINT, makeDataDir, openWindow, readyConfig, startProviderServer } from '../../tests/page/support/window.mjs';

const { values: opts } = parseArgs({
  options: {
    drafts: { type: 'string', default: '20' },
    // Between the stream's parts after the first words, as a provider writes.
    'part-ms': { type: 'string', default: '40' },
    // Diagnostics, described above.
    'no-frame': { type: 'boolean', default: false },
    probe: { type: 'boolean', default: false },
    css: { type: 'string', default: '' },
    env: { type: 'string', multiple: true, default: [] },
    'script-click': { type: 'boolean', default: false },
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

// Installed before each draft: notes when the page is given the event that
// carries `marker` (arrived), when the Output's text first holds it (set),
// and the next animation frame after that, the one that paints it (frame).
const WATCH = `
  const marker = arguments[0];
  const now = () => performance.timeOrigin + performance.now();
  const out = document.getElementById('prompt-output');
  const plain = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value');
  const seen = { arrived: null, set: null, frame: null, clockSkew: now() - Date.now() };
  window.__firstText = seen;
  window.__plainEvent ??= window.__tessalyRilloEvent;
  seen.events = 0;
  seen.eventMs = 0;
  window.__tessalyRilloEvent = (name, payload) => {
    const at = now();
    if (seen.arrived === null && String(payload).includes(marker)) seen.arrived = at;
    try {
      return window.__plainEvent(name, payload);
    } finally {
      seen.events++;
      seen.eventMs += now() - at;
    }
  };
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
      window.__tessalyRilloEvent = window.__plainEvent;
    } else {
      requestAnimationFrame(poll);
    }
  };
  if (arguments[1]) {
    seen.state = { visibility: document.visibilityState, focus: document.hasFocus() };
    seen.gaps = [];
    let last = now();
    clearInterval(window.__gapTimer);
    window.__gapTimer = setInterval(() => {
      const t = now();
      if (t - last > 15) seen.gaps.push([Math.round(last), Math.round(t - last)]);
      last = t;
    }, 5);
  }
  if (arguments[2]) {
    seen.frame = -1;
  } else {
    requestAnimationFrame(poll);
  }`;

// Answers true once the Output panel shows the draft done, false after 20 s.
const DONE = `
  const done = arguments[arguments.length - 1];
  const started = performance.now();
  const check = () => {
    if (document.querySelector('.panel-output').dataset.state === 'done') done(true);
    else if (performance.now() - started > 20000) done(false);
    else setTimeout(check, 250);
  };
  setTimeout(check, 250);`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (ms) => `${ms.toFixed(1).padStart(6)} ms`;

// CPU time of the window's page process, in clock ticks (100 a second here):
// a page starved of CPU shows its text late, whatever this program does.
function pageProcess(root) {
  const parentOf = (pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return 0;
    }
  };
  const all = readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number);
  const tree = [root];
  for (let i = 0; i < tree.length; i++) tree.push(...all.filter((pid) => parentOf(pid) === tree[i]));
  return tree.find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces';
    } catch {
      return false;
    }
  }) ?? 0;
}
function ticks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return NaN;
  }
}

const provider = await startProviderServer();
const data = makeDataDir({ config: readyConfig(), personas: { personal: READY_FINGERPRINT } });
const app = await openWindow({
  dataDir: data,
  providerOrigin: provider.origin,
  env: Object.fromEntries(opts.env.map((pair) => pair.split(/=(.*)/s).slice(0, 2))),
});
const stages = { handed: [], arrived: [], set: [], frame: [] };
let page = 0;
let pageTicks = 0;
let started = 0;
try {
  await app.waitForProviderReady(15000);
  await app.type('#prompt-input', 'Ana asks whether Friday works');
  page = pageProcess(app.webDriver.pid);
  pageTicks = ticks(page);
  if (opts.css) {
    await app.driver.executeScript(
      `const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s);`,
      opts.css,
    );
  }
  if (opts.probe) {
    // The page left alone for two seconds: how often its 5 ms timer comes late.
    const idleFrom = performance.now();
    pageTicks = ticks(page);
    const idle = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const gaps = [];
      let last = performance.now();
      const t = setInterval(() => {
        const now = performance.now();
        if (now - last > 15) gaps.push(Math.round(now - last));
        last = now;
      }, 5);
      setTimeout(() => { clearInterval(t); done(gaps); }, 2000);`);
    console.log(`idle page, main-thread gaps over 2 s (ms): ${idle.join(' ')}; page process ` +
      `${((ticks(page) - pageTicks) / ((performance.now() - idleFrom) / 1000)).toFixed(0)}% of a core`);
    // What one rendering update costs after a given change, the page otherwise idle.
    const frameCost = async (change) => app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const out = [];
      const once = (n) => requestAnimationFrame(() => {
        if (n === 3) (${change})();
        const f = performance.now();
        setTimeout(() => { out.push(Math.round(performance.now() - f)); if (n > 1) once(n - 1); else done(out); }, 0);
      });
      once(3);`);
    const size = await app.driver.executeScript('return [innerWidth, innerHeight, devicePixelRatio]');
    console.log(`page ${size.join('x')}; frame after a change, then two more (ms):`);
    for (const [name, change] of Object.entries({
      nothing: '() => {}',
      'workspace is-busy': "() => document.querySelector('.workspace').classList.toggle('is-busy')",
      'input disabled': "() => { const i = document.getElementById('prompt-input'); i.disabled = !i.disabled; }",
      'output text': "() => { document.getElementById('prompt-output').value += 'x'; }",
      'whole page': "() => { document.body.style.background = document.body.style.background ? '' : '#fff'; }",
    })) {
      console.log(`  ${name.padEnd(18)} ${(await frameCost(change)).join(' ')} | ${(await frameCost(change)).join(' ')}`);
    }
    pageTicks = ticks(page);
  }
  started = performance.now();
  for (let i = 1; i <= DRAFTS; i++) {
    const marker = `draft ${i}`;
    await provider.reset();
    await provider.script([{ status: 200, method: 'POST', stream: stream(marker) }]);
    await app.driver.executeScript(WATCH, marker, opts.probe, opts['no-frame']);
    if (opts['script-click']) {
      const clickMs = await app.driver.executeScript(`const t = performance.now();
        document.getElementById('generate-btn').click();
        const took = performance.now() - t;
        window.__frames = [];
        const note = (n) => requestAnimationFrame(() => {
          const f = performance.now();
          setTimeout(() => { window.__frames.push([Math.round(f - t), Math.round(performance.now() - f)]); }, 0);
          if (n > 1) note(n - 1);
        });
        note(4);
        return took;`);
      if (opts.probe) console.log(`  Generate's click handler: ${clickMs.toFixed(1)} ms of script`);
    } else {
      await app.click('#generate-btn');
    }
    // One call that the page answers when the draft is done: polling through
    // WebDriver would keep the page busy and delay the very events measured.
    const finished = await app.driver.executeAsyncScript(DONE);
    if (!finished) throw new Error(`draft ${i} did not finish`);
    const seen = await app.driver.executeScript('return window.__firstText');
    const request = (await provider.requests()).find((r) => r.path.includes('chat/completions') && r.method === 'POST');
    const sentAt = request?.partsSentAt?.[FIRST_TEXT_PART];
    if (seen?.frame == null || sentAt === undefined) throw new Error(`draft ${i}: nothing measured: ${JSON.stringify({ seen, request })}`);
    // The program notes (with --debug, as the harness starts it) when it
    // handed the first text to the page.
    const handed = [...app.webDriver.log().matchAll(/first text handed to the page at ([\d.]+) ms/g)].at(-1);
    seen.handed = handed ? Number(handed[1]) : null;
    if (seen.frame === -1) seen.frame = null;
    if (opts.probe && opts['script-click']) {
      const frames = await app.driver.executeScript('return window.__frames');
      console.log(`  frames after Generate (start after the click + rendering, ms): ${frames.map(([a, b]) => `${a}+${b}`).join(' ')}`);
    }
    if (opts.probe) {
      const gaps = seen.gaps.map(([at, ms]) => `${(at - sentAt).toFixed(0)}+${ms}`).join(' ');
      console.log(`  page ${JSON.stringify(seen.state)}; ${seen.events} events took ${seen.eventMs.toFixed(0)} ms of script; main-thread gaps (start+length, ms from the first words): ${gaps}`);
    }
    const line = [];
    for (const stage of ['handed', 'arrived', 'set', 'frame']) {
      if (seen[stage] === null) {
        line.push(`${stage} ?`);
        continue;
      }
      stages[stage].push(seen[stage] - sentAt);
      line.push(`${stage} ${fmt(seen[stage] - sentAt)}`);
    }
    console.log(`draft ${String(i).padStart(2)}: ${line.join(', ')}   (page clock − Date.now(): ${seen.clockSkew.toFixed(1)} ms)`);
  }
} finally {
  const seconds = (performance.now() - started) / 1000;
  const pageCpu = page ? (ticks(page) - pageTicks) / seconds : NaN;
  await app.close();
  data.remove();
  provider.stop();
  console.log(`\n${DRAFTS} drafts, parts every ${PART_MS} ms after the first words; from the provider writing the first words to`);
  const names = { handed: 'the program handing it on', arrived: 'the page given the event', set: 'the text in the Output', frame: 'the frame that shows it' };
  for (const [stage, xs] of Object.entries(stages)) {
    if (xs.length > 0) console.log(`  ${names[stage].padEnd(26)} median ${fmt(median(xs))}, worst ${fmt(Math.max(...xs))}`);
  }
  console.log(`  (target for the frame: < 50 ms)`);
  console.log(`machine: load average ${loadavg()[0].toFixed(1)} on ${execFileSync('nproc').toString().trim()} cores; ` +
    `page process ${Number.isNaN(pageCpu) ? '?' : pageCpu.toFixed(0)}% of a core during the drafts`);
}
