// Start-up of the agent server against an equivalent server written with the
// official TypeScript SDK: time from spawn to the initialize answer, to the
// tools/list answer, and peak resident memory, as medians over several runs
// (the best initialize time too, which a busy machine disturbs least). The two
// servers take turns, so both see the same load. Then ours against the floor:
// a minimal C program that echoes one JSON line (built here with cc), timed
// from spawn to its answer beside ours answering initialize and server/discover.
//
//   node bench/mcp/startup.mjs [path/to/tessaly-rillo-mcp] [runs]
//
// Build ours optimised first: cmake --preset bench && cmake --build build-bench --target tessaly-rillo-mcp
// (or the release preset); the first of build-bench, build-release and build is taken.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const ours =
  process.argv[2] ??
  ['build-bench', 'build-release', 'build'].map((dir) => path.join(root, dir, 'bin/tessaly-rillo-mcp')).find(
    (p) => fs.existsSync(p),
  );
const runs = Number(process.argv[3] ?? 15);
if (!ours || !fs.existsSync(ours)) {
  console.error('tessaly-rillo-mcp not found; build it or pass its path');
  process.exit(2);
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'rillo-mcp-bench-'));
const env = {
  PATH: process.env.PATH,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, 'config'),
  XDG_DATA_HOME: path.join(home, 'data'),
  TESSALY_RILLO_KEYRING: 'off',
};

const initialize = {
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
};

// Peak resident set size of a live process, in kB.
function peakKB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

function once(command, args) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
    const ms = () => Number(process.hrtime.bigint() - started) / 1e6;
    const sample = {};
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const message = JSON.parse(line);
      if (message.id === 1) {
        sample.initializeMs = ms();
        child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
        child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' }) + '\n');
      } else if (message.id === 2) {
        sample.toolsListMs = ms();
        sample.tools = message.result.tools.length;
        sample.peakKB = peakKB(child.pid);
        child.stdin.end();
      }
    });
    child.on('error', reject);
    child.on('close', (code) => (sample.peakKB ? resolve(sample) : reject(new Error(`${command} exited ${code}`))));
    child.stdin.write(JSON.stringify(initialize) + '\n');
  });
}

const discover = {
  jsonrpc: '2.0',
  id: 1,
  method: 'server/discover',
  params: {
    _meta: {
      'io.modelcontextprotocol/protocolVersion': '2026-07-28',
      'io.modelcontextprotocol/clientCapabilities': {},
    },
  },
};

// Milliseconds from spawn to the first line the program writes.
function firstAnswer(command, request) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(command, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    let answeredMs;
    readline.createInterface({ input: child.stdout }).once('line', () => {
      answeredMs = Number(process.hrtime.bigint() - started) / 1e6;
      child.stdin.end();
    });
    child.on('error', reject);
    child.on('close', (code) => (answeredMs ? resolve(answeredMs) : reject(new Error(`${command} exited ${code}`))));
    child.stdin.write(JSON.stringify(request) + '\n');
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function measure(servers) {
  for (const server of servers) {
    await once(server.command, server.args); // warm the file cache
    server.samples = [];
  }
  for (let i = 0; i < runs; i++) {
    for (const server of servers) {
      server.samples.push(await once(server.command, server.args));
    }
  }
  return servers.map(({ label, samples }) => ({
    label,
    tools: samples[0].tools,
    initializeMs: median(samples.map((s) => s.initializeMs)),
    bestInitializeMs: Math.min(...samples.map((s) => s.initializeMs)),
    toolsListMs: median(samples.map((s) => s.toolsListMs)),
    peakKB: median(samples.map((s) => s.peakKB)),
  }));
}

try {
  const [a, b] = await measure([
    { label: 'tessaly-rillo-mcp', command: ours, args: [] },
    {
      label: `SDK server (Node ${process.version})`,
      command: process.execPath,
      args: [path.join(here, 'sdk_server.mjs')],
    },
  ]);
  const ms = (value) => value.toFixed(2).padStart(14);
  const row = (r) =>
    `${r.label.padEnd(30)} ${String(r.tools).padStart(5)} ${ms(r.initializeMs)} ${ms(r.bestInitializeMs)} ` +
    `${ms(r.toolsListMs)} ${(r.peakKB / 1024).toFixed(1).padStart(12)}`;
  console.log(`${runs} runs each, taking turns; ours: ${ours}; load average ${os.loadavg()[0].toFixed(2)}`);
  console.log(
    `${'server'.padEnd(30)} tools  initialize ms  best init ms  tools/list ms  peak RSS MB   (medians unless best)`,
  );
  console.log(row(a));
  console.log(row(b));
  const ratio = (x, y) => (x / y).toFixed(1);
  console.log(
    `ratio (SDK / ours): initialize ${ratio(b.initializeMs, a.initializeMs)}x ` +
      `(best ${ratio(b.bestInitializeMs, a.bestInitializeMs)}x; target >= 20x), ` +
      `tools/list ${ratio(b.toolsListMs, a.toolsListMs)}x, ` +
      `peak memory ${ratio(b.peakKB, a.peakKB)}x (target >= 6x)`,
  );

  const echo = path.join(home, 'echo_line');
  execFileSync('cc', ['-O2', '-o', echo, path.join(here, 'echo_line.c')]);
  const floor = [
    ['C echo of one line', echo, initialize],
    ['ours: initialize', ours, initialize],
    ['ours: server/discover', ours, discover],
  ];
  const times = floor.map(() => []);
  for (const [, command, request] of floor) await firstAnswer(command, request); // warm
  for (let i = 0; i < runs; i++) {
    for (const [index, [, command, request]] of floor.entries()) times[index].push(await firstAnswer(command, request));
  }
  const echoMs = median(times[0]);
  console.log(`${'first answer'.padEnd(30)}  median ms    best ms   ratio to the C echo (median; target <= 1.5)`);
  for (const [index, [label]] of floor.entries()) {
    console.log(
      `${label.padEnd(30)} ${ms(median(times[index]))} ${ms(Math.min(...times[index]))}   ` +
        `${(median(times[index]) / echoMs).toFixed(2)}x`,
    );
  }
  console.log(`peak memory after tools/list: ${(a.peakKB / 1024).toFixed(1)} MiB (target < 8 MiB)`);
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
