// Helpers for driving the real tessaly-rillo-mcp: a fresh home folder per
// test, the official SDK client on top of the stdio transport, and a raw line
// session for what a well-behaved client never sends.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const serverBinary = process.env.RILLO_MCP_BIN;
export const releaseVersion = process.env.RILLO_VERSION;
if (!serverBinary) {
  throw new Error('RILLO_MCP_BIN must name the tessaly-rillo-mcp program');
}
// The Windows build runs under Wine (RILLO_MCP_WINE names it, WINEPREFIX its
// prefix); its data folder is %APPDATA%\tessaly-rillo, led into the fresh home.
const wine = process.env.RILLO_MCP_WINE;
export const serverCommand = wine || serverBinary;
export const serverArgs = wine ? [serverBinary] : [];
export const onWine = Boolean(wine);
// For a test that pins down what only the Linux build does: its reason to skip under Wine.
export const linuxOnly = (reason) => (wine ? reason : false);

// A temporary home with its own configuration and data folders; removed by cleanup().
export function freshHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'rillo-mcp-'));
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_DATA_HOME: path.join(root, 'data'),
    TESSALY_RILLO_KEYRING: 'off',
    PATH: process.env.PATH ?? '/usr/bin:/bin',
  };
  let dataDir = path.join(root, 'config', 'tessaly-rillo');
  // The data folder as the server names it in its answers.
  let serverDataDir = dataDir;
  let unlink = () => {};
  if (wine) {
    // Wine sets %APPDATA% from its prefix whatever the environment says: the
    // prefix's data folder leads into the fresh home for the test's time.
    const roaming = path.join(process.env.WINEPREFIX, 'drive_c', 'users', os.userInfo().username, 'AppData', 'Roaming');
    const link = path.join(roaming, 'tessaly-rillo');
    dataDir = path.join(root, 'appdata', 'tessaly-rillo');
    fs.mkdirSync(dataDir, { recursive: true });
    fs.mkdirSync(roaming, { recursive: true });
    fs.rmSync(link, { recursive: true, force: true });
    fs.symlinkSync(dataDir, link);
    Object.assign(env, { WINEPREFIX: process.env.WINEPREFIX, WINEDEBUG: '-all', DISPLAY: '' });
    unlink = () => fs.rmSync(link, { force: true });
    serverDataDir = `C:/users/${os.userInfo().username}/AppData/Roaming/tessaly-rillo`;
  }
  return {
    root,
    env,
    dataDir,
    serverDataDir,
    cleanup: () => {
      unlink();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// An SDK client connected to a new server process in `home`; `extraEnv` is
// added to the server's environment. Standard error is collected in `stderr`.
export async function connect(home, extraEnv = {}) {
  const transport = new StdioClientTransport({
    command: serverCommand,
    args: serverArgs,
    env: { ...home.env, ...extraEnv },
    stderr: 'pipe',
  });
  const session = { stderr: '' };
  transport.stderr.on('data', (chunk) => {
    session.stderr += chunk.toString();
  });
  const client = new Client({ name: 'rillo-tests', version: '1.0.0' });
  await client.connect(transport);
  session.client = client;
  session.transport = transport;
  session.close = () => client.close();
  return session;
}

// Calls a tool and returns { text, isError } of its one text item.
export async function call(client, name, args) {
  const result = await client.callTool(args === undefined ? { name } : { name, arguments: args });
  if (result.content.length !== 1 || result.content[0].type !== 'text') {
    throw new Error(`${name}: expected one text item, got ${JSON.stringify(result.content)}`);
  }
  return { text: result.content[0].text, isError: result.isError === true };
}

// Calls a tool that answers JSON and returns the parsed value; fails on a tool error.
export async function callJSON(client, name, args) {
  const { text, isError } = await call(client, name, args);
  if (isError) {
    throw new Error(`${name} failed: ${text}`);
  }
  return JSON.parse(text);
}

// A server process spoken to line by line. lines() yields parsed answers;
// next() waits for the next one.
export function rawSession(home, extraEnv = {}) {
  const child = spawn(serverCommand, serverArgs, {
    env: { ...home.env, ...extraEnv },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const session = { child, stdout: '', stderr: '', answers: [], waiters: [] };
  child.stderr.on('data', (chunk) => {
    session.stderr += chunk.toString();
  });
  const reader = readline.createInterface({ input: child.stdout });
  reader.on('line', (line) => {
    session.stdout += line + '\n';
    const answer = JSON.parse(line);
    const waiter = session.waiters.shift();
    if (waiter) {
      waiter.resolve(answer);
    } else {
      session.answers.push(answer);
    }
  });
  session.exited = new Promise((resolve) => {
    child.on('close', (code, signal) => {
      // An answer awaited from a server that has gone will never come.
      for (const waiter of session.waiters.splice(0)) {
        waiter.reject(new Error(`the server ended (${signal ?? `status ${code}`}) before answering`));
      }
      resolve(code);
    });
  });
  session.send = (text) => child.stdin.write(text);
  session.sendJSON = (message) => child.stdin.write(JSON.stringify(message) + '\n');
  session.next = () =>
    session.answers.length > 0
      ? Promise.resolve(session.answers.shift())
      : new Promise((resolve, reject) => session.waiters.push({ resolve, reject }));
  session.end = async () => {
    child.stdin.end();
    const code = await session.exited;
    return { code, stderr: session.stderr };
  };
  return session;
}

export const initializeRequest = (id, protocolVersion = '2025-11-25') => ({
  jsonrpc: '2.0',
  id,
  method: 'initialize',
  params: { protocolVersion, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});

const providerPaths = {
  openai: '/v1',
  anthropic: '',
  xai: '/v1',
  google: '',
  kimi: '/v1',
  qwen: '/compatible-mode/v1',
  deepseek: '',
};

// The local model-provider server (build/bin/provider-test-server) on a free
// port. `env` points every provider's base URL at it; script() queues replies,
// requests() lists what it received. With `tls` it speaks HTTPS with a CA made
// at start, which `env` names in CURL_CA_BUNDLE.
export async function startProviderServer({ tls = false } = {}) {
  const binary = process.env.RILLO_PROVIDER_SERVER_BIN;
  if (!binary) {
    throw new Error('RILLO_PROVIDER_SERVER_BIN must name the provider-test-server program');
  }
  const child = spawn(binary, tls ? ['--tls'] : [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let caFile = '';
  const port = await new Promise((resolve, reject) => {
    const reader = readline.createInterface({ input: child.stdout });
    reader.on('line', (line) => {
      const ca = /^CA (.+)$/.exec(line);
      if (ca) caFile = ca[1];
      const match = /^PORT (\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`provider-test-server exited ${code}`)));
  });
  const origin = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;
  const env = tls ? { CURL_CA_BUNDLE: caFile } : {};
  for (const [id, suffix] of Object.entries(providerPaths)) {
    env[`TESSALY_RILLO_${id.toUpperCase()}_BASE_URL`] = origin + suffix;
  }
  const ca = tls ? fs.readFileSync(caFile) : undefined;
  const control = (method, route, body) =>
    new Promise((resolve, reject) => {
      const request = (tls ? https : http).request(origin + route, { method, ca }, (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () => resolve(JSON.parse(text)));
      });
      request.on('error', reject);
      request.end(body === undefined ? undefined : JSON.stringify(body));
    });
  return {
    origin,
    env,
    script: (replies) => control('POST', '/__script', replies),
    requests: () => control('GET', '/__requests'),
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

// Polls `check` until it returns a true value; fails after `attempts` tries.
export async function eventually(check, what, attempts = 200) {
  for (let i = 0; i < attempts; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`gave up waiting for ${what}`);
}
