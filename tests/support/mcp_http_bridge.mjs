// An HTTP front for the agent server, for test clients that speak MCP over
// Streamable HTTP: every POSTed JSON-RPC message goes to one tessaly-rillo-mcp
// process on its standard input, and each answer comes back as JSON, or for
// tools/call as an event stream carrying the progress and log messages sent for
// that request first. Handshake clients get a session id; per-request clients
// have their standard headers checked (-32020) and their refusals mapped to
// HTTP statuses (404 for an unknown method, 400 for the others).
//
//   node mcp_http_bridge.mjs <tessaly-rillo-mcp>   prints "URL <address>" once listening
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import readline from 'node:readline';

const legacyVersions = ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05'];
const versionKey = 'io.modelcontextprotocol/protocolVersion';
const badRequestCodes = new Set([-32700, -32600, -32602, -32020, -32021, -32022]);

const server = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
server.on('exit', (code) => {
  console.error(`bridge: the agent server ended (${code})`);
  process.exit(1);
});

let nextId = 0;
const pending = new Map(); // our id → { originalId, token, respond, notify, method }
const sessions = new Set();

readline.createInterface({ input: server.stdout }).on('line', (line) => {
  const message = JSON.parse(line);
  if (message.method === 'notifications/progress') {
    for (const call of pending.values()) {
      if (call.token !== undefined && call.token === message.params.progressToken) call.notify(message);
    }
    return;
  }
  if (message.method === 'notifications/message') {
    // The newest tool call in flight asked for it: calls here run one at a time.
    const calls = [...pending.values()].filter((call) => call.method === 'tools/call');
    calls.at(-1)?.notify(message);
    return;
  }
  const call = pending.get(message.id);
  if (call === undefined) return;
  pending.delete(message.id);
  call.respond({ ...message, id: call.originalId });
})

const forward = (message) => server.stdin.write(JSON.stringify(message) + '\n');

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(body === undefined ? undefined : JSON.stringify(body));
}

const errorBody = (id, code, message) => ({ jsonrpc: '2.0', id, error: { code, message } });

// The -32020 text when a per-request client's standard headers disagree with its body.
function headerMismatch(req, message) {
  const header = (name) => req.headers[name]?.trim();
  if (header('mcp-method') !== message.method) {
    return 'Header mismatch: Mcp-Method must name the method of the body';
  }
  const named = message.params?.name ?? message.params?.uri;
  if (['tools/call', 'resources/read', 'prompts/get'].includes(message.method) && header('mcp-name') !== named) {
    return 'Header mismatch: Mcp-Name must name the tool, resource or prompt of the body';
  }
  const version = message.params?._meta?.[versionKey];
  if (version !== undefined && header('mcp-protocol-version') !== version) {
    return 'Header mismatch: MCP-Protocol-Version must match the version in _meta';
  }
  return null;
}

function handlePost(req, res, text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return send(res, 400, errorBody(null, -32700, 'Parse error: the body is not valid JSON'));
  }
  const headerVersion = req.headers['mcp-protocol-version']?.trim();
  const modern =
    message.params?._meta?.[versionKey] !== undefined ||
    message.method === 'server/discover' ||
    (headerVersion !== undefined && !legacyVersions.includes(headerVersion));
  if (modern && message.method !== undefined) {
    const mismatch = headerMismatch(req, message);
    if (mismatch) return send(res, 400, errorBody(message.id ?? null, -32020, mismatch));
  }
  if (message.id === undefined || message.method === undefined) {
    if (message.method === 'notifications/cancelled') {
      for (const [id, call] of pending) {
        if (call.originalId === message.params?.requestId) {
          forward({ ...message, params: { ...message.params, requestId: id } });
        }
      }
    } else {
      forward(message);
    }
    return send(res, 202);
  }
  const headers = {};
  if (!modern) {
    const session = req.headers['mcp-session-id'];
    if (message.method === 'initialize') {
      const id = randomUUID();
      sessions.add(id);
      headers['Mcp-Session-Id'] = id;
    } else if (session === undefined) {
      return send(res, 400, errorBody(message.id, -32600, 'Bad Request: Mcp-Session-Id is missing'));
    } else if (!sessions.has(session)) {
      return send(res, 404, errorBody(message.id, -32600, 'Session not found'));
    }
  }
  const id = `bridge-${nextId++}`;
  const stream = message.method === 'tools/call' && (req.headers.accept ?? '').includes('text/event-stream');
  const statusOf = (answer) => {
    if (!modern || answer.error === undefined) return 200;
    if (answer.error.code === -32601) return 404;
    return badRequestCodes.has(answer.error.code) ? 400 : 200;
  };
  let answered = false;
  const call = {
    originalId: message.id,
    method: message.method,
    token: message.params?._meta?.progressToken,
    notify: (notification) => {
      if (!stream) return;
      if (!res.headersSent) res.writeHead(200, { 'Content-Type': 'text/event-stream', ...headers });
      res.write(`event: message\ndata: ${JSON.stringify(notification)}\n\n`);
    },
    respond: (answer) => {
      answered = true;
      if (stream) {
        if (!res.headersSent) res.writeHead(statusOf(answer), { 'Content-Type': 'text/event-stream', ...headers });
        res.end(`event: message\ndata: ${JSON.stringify(answer)}\n\n`);
      } else {
        send(res, statusOf(answer), answer, headers);
      }
    },
  };
  pending.set(id, call);
  // A client that hangs up on its request has cancelled it.
  res.on('close', () => {
    if (!answered && pending.delete(id)) {
      forward({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: id } });
    }
  });
  forward({ ...message, id });
}

const httpServer = http.createServer((req, res) => {
  const { port } = httpServer.address();
  const host = req.headers.host ?? '';
  const origin = req.headers.origin;
  const local = (value) => /^(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/.test(value);
  // Only pages and clients on this computer may drive it (DNS rebinding).
  if (!local(host) || (origin !== undefined && !local(origin.replace(/^https?:\/\//, '')))) {
    return send(res, 403, errorBody(null, -32600, 'Forbidden: not a local host or origin'));
  }
  if (new URL(req.url, `http://127.0.0.1:${port}`).pathname !== '/mcp') return send(res, 404);
  if (req.method === 'DELETE') {
    sessions.delete(req.headers['mcp-session-id']);
    return send(res, 200);
  }
  if (req.method !== 'POST') return send(res, 405, undefined, { Allow: 'POST, DELETE' });
  let text = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => (text += chunk));
  req.on('end', () => handlePost(req, res, text));
});

httpServer.listen(0, '127.0.0.1', () => {
  console.log(`URL http://127.0.0.1:${httpServer.address().port}/mcp`);
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    server.removeAllListeners('exit');
    server.stdin.end();
    httpServer.close();
    server.on('exit', () => process.exit(0));
  });
}
