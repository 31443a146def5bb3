// A whole update, for real: a release made by scripts/release (the programs of
// this build linked under the next version), served over HTTPS with a CA made
// here; the program installed in a folder of its own finds it, the update
// button downloads it, the updater installs it, and the new program starts and
// announces its version.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:https';
import { basename, join } from 'node:path';
import { after, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { call, dataDir, isRunning, openApp, programPids, screenshot, sleep, startDriver } from './harness.mjs';

const BIN = process.env.RILLO_BIN_DIR;
const NEXT_BIN = process.env.RILLO_NEXT_BIN_DIR;
const NEXT = process.env.RILLO_NEXT_VERSION;
if (!BIN || !NEXT_BIN || !NEXT) {
  throw new Error('RILLO_BIN_DIR, RILLO_NEXT_BIN_DIR and RILLO_NEXT_VERSION must be set');
}
const PROGRAMS = ['tessaly-rillo', 'tessaly-rillo-mcp', 'tessaly-rillo-updater'];
const RELEASE_SCRIPT = join(process.cwd(), 'scripts/release');

// A CA and a certificate for 127.0.0.1 signed by it, made now with openssl.
function makeCertificates(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1',
    '-subj', '/CN=Tessaly Rillo update test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  run('req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  writeFileSync(join(dir, 'server.ext'),
    'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '1', '-extfile', 'server.ext');
  return { ca: join(dir, 'ca.pem'), cert: join(dir, 'server.pem'), key: join(dir, 'server.key') };
}

// Serves the files of `root` below /rel/ and records every request.
async function startReleaseServer(certs, root) {
  const requests = [];
  const server = createServer(
    { cert: readFileSync(certs.cert), key: readFileSync(certs.key) },
    (req, res) => {
      requests.push({ path: req.url, agent: req.headers['user-agent'] ?? '' });
      const name = req.url.startsWith('/rel/') ? basename(req.url) : '';
      const file = join(root, name);
      if (name === '' || !existsSync(file)) {
        res.writeHead(404, { 'content-type': 'text/plain' }).end('not here');
        return;
      }
      const body = readFileSync(file);
      const type = name.endsWith('.json') ? 'application/json' : 'application/zip';
      res.writeHead(200, { 'content-type': type, 'content-length': body.length }).end(body);
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `https://127.0.0.1:${server.address().port}/rel`,
    requests,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The running tessaly-rillo started from `exe` (the file now at that path).
function programRunningFrom(exe) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === exe && isRunning(Number(entry))) return Number(entry);
    } catch {
      // gone, or not ours to look at
    }
  }
  return 0;
}

async function waitFor(predicate, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await predicate();
    if (value) return value;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

const work = dataDir('update');
const install = join(work, 'install');
const releaseDir = join(work, 'release');
const tmp = join(work, 'tmp');
for (const dir of [install, releaseDir, tmp]) mkdirSync(dir, { recursive: true });
for (const program of PROGRAMS) copyFileSync(join(BIN, program), join(install, program));
for (const program of PROGRAMS) execFileSync('chmod', ['755', join(install, program)]);

const certs = makeCertificates(work);
const server = await startReleaseServer(certs, releaseDir);
// The next release is mandatory for the installed version.
execFileSync(RELEASE_SCRIPT, ['--programs', NEXT_BIN, '--version', NEXT, '--minimum-version', NEXT,
  '--base-url', server.base, '--out', releaseDir], { stdio: ['ignore', 'pipe', 'inherit'] });

const driver = await startDriver({
  CURL_CA_BUNDLE: certs.ca,
  TESSALY_RILLO_UPDATE_MANIFEST_URL: `${server.base}/latest.json`,
  TMPDIR: tmp,
});
// The workspace, where the control lives, is the first screen once the wizard is done.
const configDir = join(driver.home, 'config', 'tessaly-rillo');
mkdirSync(configDir, { recursive: true });
writeFileSync(join(configDir, 'config.json'), JSON.stringify({ wizardCompleted: true }));

let relaunched = 0;
after(async () => {
  if (relaunched) {
    try {
      process.kill(relaunched, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  await driver.stop();
  await server.stop();
});

test('the update button installs the mandatory next release and the new program starts', async () => {
  const exe = join(install, 'tessaly-rillo');
  const current = execFileSync(exe, ['--version'], { encoding: 'utf8' }).trim();
  assert.notEqual(current, `tessaly-rillo ${NEXT}`);

  const app = await openApp(driver, [], { binary: exe });
  const [oldPid] = programPids(driver.pid);
  assert.ok(oldPid, 'the program runs');

  const button = await app.wait(async () => {
    const found = await app.findElements(By.id('app-update-btn'));
    return found[0];
  }, 15000, 'the update button did not appear');
  const manifest = JSON.parse(readFileSync(join(releaseDir, 'latest.json'), 'utf8'));
  const asset = Object.values(manifest.assets)[0];
  const size = `${(asset.size / 1048576).toFixed(1)} MB`;
  assert.equal(await button.getAttribute('aria-label'), `Update required — download v${NEXT} (${size})`);
  assert.equal(await app.findElements(By.css('#app-update-btn .update-dot-required')).then((f) => f.length), 1);
  assert.equal(
    await app.executeScript("return document.querySelector('#app-update-btn .tooltip').textContent"),
    `Download v${NEXT} (${size})`,
  );
  await screenshot(app, 'update-offered');
  // Drafting is refused while this version is below the release's minimum.
  assert.deepEqual(await call(app, 'Generate', { targetId: 'email', toneId: '', userInput: 'hi' }), {
    ok: false,
    error: { kind: 'generic', message: 'update required: install the latest version to continue generating' },
  });

  // The click starts the update; the program then quits on its own.
  await app.executeScript("document.getElementById('app-update-btn').click()");
  await waitFor(() => !isRunning(oldPid), 60000, 'the program to quit after the hand-off');
  try {
    await app.quit();
  } catch {
    // the session ended with the program
  }

  relaunched = await waitFor(() => programRunningFrom(exe), 30000, 'the new program to start');
  assert.notEqual(relaunched, oldPid);
  assert.equal(execFileSync(exe, ['--version'], { encoding: 'utf8' }).trim(), `tessaly-rillo ${NEXT}`);
  for (const program of PROGRAMS) {
    const mode = statSync(join(install, program)).mode & 0o777;
    assert.equal(mode, 0o755, `${program} mode ${mode.toString(8)}`);
    assert.deepEqual(readFileSync(join(install, program)), readFileSync(join(NEXT_BIN, program)), program);
  }
  assert.deepEqual(readdirSync(install).sort(), PROGRAMS.slice().sort(), 'nothing else left in the install folder');

  // The new program's own start-up check announces it, and its answer is cached.
  await waitFor(
    () => server.requests.some((r) => r.path === '/rel/latest.json' && r.agent === `tessaly-rillo/${NEXT}`),
    30000,
    'the new program to check for updates',
  );
  const cacheFile = join(configDir, 'update-check-cache.json');
  const cache = await waitFor(() => {
    try {
      const entry = JSON.parse(readFileSync(cacheFile, 'utf8'));
      return entry.info.currentVersion === NEXT ? entry : null;
    } catch {
      return null;
    }
  }, 30000, 'the new program to cache its check');
  assert.deepEqual(cache.info, {
    available: false,
    mandatory: false,
    currentVersion: NEXT,
    latestVersion: NEXT,
    downloadSize: asset.size,
  });

  // The archive was downloaded once and waits in the per-user staging folder.
  assert.equal(server.requests.filter((r) => r.path.endsWith('.zip')).length, 1);
  const staging = join(tmp, `tessaly-rillo-${process.getuid()}`, 'update');
  assert.equal(statSync(staging).mode & 0o777, 0o700);
  assert.ok(existsSync(join(staging, `pending-${NEXT}.zip`)));
});
