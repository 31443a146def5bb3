// Soak: three agent servers on one data folder, each creating, renaming,
// deleting personas and saving fingerprints, while servers are killed with
// SIGKILL at random moments and started again. Each worker keeps to personas
// of its own, so it knows exactly what the folder must hold for them: every
// answered write must be there, and an unanswered one (its server was killed)
// either happened whole or not at all. At the end config.json parses, every
// listed persona has its file and no temporary file is left.
//
// RILLO_SOAK_SECONDS sets how long servers are killed (default 40). Temporary
// files of killed writers are removed once they are a minute old, so the check
// runs a minute after the last kill when any are left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, initializeRequest, rawSession } from '../mcp/support.mjs';

const killSeconds = Number(process.env.RILLO_SOAK_SECONDS ?? 40);
const workerCount = 3;
const maxOwnPersonas = 5; // 3 × 5 stays under the 20-persona limit
const staleAge = 61_000;

// Deterministic per run seed, printed so a failure can be replayed.
const seed = Number(process.env.RILLO_SOAK_SEED ?? Date.now() % 1_000_000);
let state = seed;
function random() {
  state = (state * 1103515245 + 12345) % 2147483648;
  return state / 2147483648;
}
const pick = (items) => items[Math.floor(random() * items.length)];

class Killed extends Error {}

// Servers that ended with a failure of their own (a crash, or a sanitizer's
// report), not by our SIGKILL; the test fails with what they printed.
const crashes = [];

// One server with a line session; call() answers the tool's parsed result or
// throws Killed when the server died first.
async function startServer(home) {
  // Under ThreadSanitizer a server stops at its first report.
  const session = rawSession(home, process.env.TSAN_OPTIONS ? { TSAN_OPTIONS: process.env.TSAN_OPTIONS } : {});
  // A write to a server that was just killed fails on the pipe; the call then
  // counts as unanswered.
  session.child.stdin.on('error', () => {});
  let closed = false;
  session.exited.then((code) => {
    closed = true;
    if (code !== 0 && session.child.signalCode !== 'SIGKILL') {
      crashes.push(`status ${code ?? session.child.signalCode}: ${session.stderr.slice(-4000)}`);
    }
  });
  let nextId = 1;
  const request = async (method, params) => {
    if (closed) throw new Killed();
    const id = nextId++;
    session.sendJSON({ jsonrpc: '2.0', id, method, params });
    try {
      return await session.next();
    } catch {
      throw new Killed();
    }
  };
  const init = await request('initialize', initializeRequest(0).params);
  assert.ok(init.result, JSON.stringify(init));
  session.sendJSON({ jsonrpc: '2.0', method: 'notifications/initialized' });
  return {
    session,
    async call(name, args) {
      const answer = await request('tools/call', { name, arguments: args });
      assert.ok(answer.result, JSON.stringify(answer));
      const text = answer.result.content[0].text;
      return { isError: answer.result.isError === true, text };
    },
  };
}

// What the disk holds now: personas listed in config.json and their texts.
function readFolder(dataDir) {
  const configFile = path.join(dataDir, 'config.json');
  if (!fs.existsSync(configFile)) return new Map(); // no call has been made yet
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  const personas = new Map();
  for (const { id, name } of config.personas ?? []) {
    const file = path.join(dataDir, 'personas', `${id}.md`);
    personas.set(id, { name, text: fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null });
  }
  return personas;
}

function leftovers(dataDir) {
  const found = fs.readdirSync(dataDir).filter((n) => /^config\.json\.\d+\.tmp$/.test(n));
  const personas = path.join(dataDir, 'personas');
  if (fs.existsSync(personas)) {
    found.push(...fs.readdirSync(personas).filter((n) => /\.(tmp|deleting)$/.test(n)));
  }
  return found;
}

const same = (a, b) => (a === undefined && b === undefined) || (a && b && a.name === b.name && a.text === b.text);

class Worker {
  constructor(index, home, stats) {
    this.tag = `w${index}`;
    this.home = home;
    this.stats = stats;
    this.model = new Map(); // id → { name, text } of this worker's personas
    this.counter = 0;
    this.pending = null; // { id, after } of a call whose answer never came
    this.server = null;
  }

  own(id) {
    return id.startsWith(`${this.tag}-`);
  }

  // Compares the disk with the model; the pending call may have happened or not.
  // Only this worker's personas: the others' may be in the middle of a change
  // by a live server, which this unlocked read would see half done.
  reconcile() {
    const disk = readFolder(this.home.dataDir);
    for (const [id, entry] of disk) {
      if (this.own(id)) assert.notEqual(entry.text, null, `persona ${id} is listed without its file`);
    }
    const ids = new Set([...this.model.keys(), ...[...disk.keys()].filter((id) => this.own(id))]);
    for (const id of ids) {
      const want = this.model.get(id);
      const have = disk.get(id);
      if (same(want, have)) continue;
      if (this.pending && this.pending.id === id && same(this.pending.after, have)) {
        continue;
      }
      assert.fail(`${id}: expected ${JSON.stringify(want)}, found ${JSON.stringify(have)} (seed ${seed})`);
    }
    if (this.pending) {
      const have = disk.get(this.pending.id);
      if (have) this.model.set(this.pending.id, have);
      else this.model.delete(this.pending.id);
      this.pending = null;
    }
  }

  alive() {
    const child = this.server?.session.child;
    return child !== undefined && child.exitCode === null && child.signalCode === null;
  }

  // A new server after a kill. Its first store operation settles what the
  // killed one left half done (a fingerprint moved aside by a deletion), so
  // the folder is compared with the model only after it.
  async ensureServer() {
    while (!this.alive()) {
      try {
        this.server = await startServer(this.home);
        await this.server.call('rillo_list_personas', {});
      } catch (error) {
        if (!(error instanceof Killed)) throw error;
        continue;
      }
      this.reconcile();
    }
  }

  // One random operation; the model changes only when the server answers.
  async step() {
    await this.ensureServer();
    const ids = [...this.model.keys()];
    const roll = random();
    try {
      if (ids.length === 0 || (roll < 0.45 && ids.length < maxOwnPersonas)) {
        const name = `${this.tag}-n${this.counter++}`;
        const text = `text ${this.counter} of ${name}`;
        // The id is known only from the answer; the slug of such a name is the name.
        this.pending = { id: name, after: { name, text } };
        await this.save(name, text);
      } else if (roll < 0.75) {
        const id = pick(ids);
        const { name } = this.model.get(id);
        const text = `text ${this.counter++} of ${id}`;
        this.pending = { id, after: { name, text } };
        await this.save(name, text);
      } else if (roll < 0.9) {
        const id = pick(ids);
        const name = `${this.tag}-r${this.counter++}`;
        this.pending = { id, after: { ...this.model.get(id), name } };
        const answer = await this.server.call('rillo_rename_persona', { personaId: id, name });
        assert.equal(answer.isError, false, answer.text);
        this.model.set(id, this.pending.after);
        this.stats.acknowledged++;
      } else {
        const id = pick(ids);
        this.pending = { id, after: undefined };
        const answer = await this.server.call('rillo_delete_persona', { personaId: id });
        if (!answer.isError) {
          this.model.delete(id);
          this.stats.acknowledged++;
        } else {
          assert.equal(answer.text, 'cannot delete the last persona');
        }
      }
      this.pending = null;
    } catch (error) {
      if (!(error instanceof Killed)) throw error;
    }
  }

  async save(name, text) {
    const answer = await this.server.call('rillo_save_personality', { name, content: text });
    assert.equal(answer.isError, false, answer.text);
    const saved = JSON.parse(answer.text);
    assert.equal(saved.personaId, this.pending.id);
    this.model.set(saved.personaId, { name, text });
    this.stats.acknowledged++;
  }

  async stop() {
    if (this.server) await this.server.session.end();
    this.server = null;
  }
}

test(`soak: ${workerCount} agent servers, random SIGKILL, nothing acknowledged is lost`, { timeout: (killSeconds + 180) * 1000 }, async () => {
  const home = freshHome();
  const stats = { acknowledged: 0, kills: 0, leftovers: 0 };
  const workers = Array.from({ length: workerCount }, (_, i) => new Worker(i + 1, home, stats));
  try {
    const end = Date.now() + killSeconds * 1000;
    let lastKill = 0;
    const killer = (async () => {
      while (Date.now() < end) {
        await new Promise((resolve) => setTimeout(resolve, 100 + random() * 600));
        const victim = pick(workers).server;
        if (victim && victim.session.child.exitCode === null) {
          victim.session.child.kill('SIGKILL');
          stats.kills++;
          lastKill = Date.now();
        }
      }
    })();
    await Promise.all([
      killer,
      ...workers.map(async (worker) => {
        while (Date.now() < end) await worker.step();
      }),
    ]);
    for (const worker of workers) {
      await worker.ensureServer(); // settles a call cut short by the last kill
      await worker.stop();
    }

    stats.leftovers = leftovers(home.dataDir).length;
    if (stats.leftovers > 0) {
      // Temporary files of killed writers go once they are a minute old.
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, lastKill + staleAge - Date.now())));
    }
    const last = await startServer(home);
    const listed = JSON.parse((await last.call('rillo_list_personas', {})).text).personas;
    await last.session.end();

    assert.deepEqual(crashes, []);
    for (const worker of workers) worker.reconcile();
    const disk = readFolder(home.dataDir);
    for (const [id, entry] of disk) {
      assert.notEqual(entry.text, null, `persona ${id} is listed without its file`);
    }
    assert.deepEqual(listed.map((p) => p.id).sort(), [...disk.keys()].sort());
    const expected = new Map(workers.flatMap((w) => [...w.model]));
    assert.deepEqual([...disk.keys()].sort(), [...expected.keys()].sort());
    assert.deepEqual(leftovers(home.dataDir), []);
    console.log(
      `soak: seed ${seed}, ${stats.acknowledged} writes acknowledged, 0 lost, ${stats.kills} kills, ` +
        `${stats.leftovers} leftovers of killed writers (all removed), ${disk.size} personas at the end`,
    );
  } finally {
    for (const worker of workers) {
      if (worker.server) worker.server.session.child.kill('SIGKILL');
    }
    home.cleanup();
  }
});
