// Settings view "Agent access": how to connect an MCP agent to the server
// program, with the documentation of its tools.
import { backButton, byId, flashLabel, writeClipboard } from './dom.js';
import { MCP_TOOLS, NOTES, QUICK_START } from './agent_docs.js';
import { escapeHtml, plainMessage } from './text.js';

const BUILD_HINT =
  'Developer build: run <code>cmake --build build --target tessaly-rillo-mcp</code> so that ' +
  '<code>tessaly-rillo-mcp</code> lands in <code>build/bin</code> beside <code>tessaly-rillo</code>, then open this view again.';

function toolCardMarkup(tool) {
  const params =
    tool.params.length === 0
      ? '<p class="tool-line">No parameters</p>'
      : `<ul class="tool-params">${tool.params.map((p) => `<li>${escapeHtml(p)}</li>`).join('')}</ul>`;
  return `
    <article class="tool-card">
      <h3 class="tool-name"><code>${escapeHtml(tool.name)}</code></h3>
      <p class="tool-summary">${escapeHtml(tool.summary)}</p>
      ${params}
      <p class="tool-line"><span class="tool-returns">Returns:</span> ${escapeHtml(tool.returns)}</p>
    </article>`;
}

function accessMarkup(ctx, info) {
  return `
    ${ctx.viewHead('Agent access', 'Connect any MCP-compatible agent to draft in your voice. Setup and drafting can run entirely through MCP.', 'view-head-compact')}
    <div class="scroll-area agent-scroll">
      <section class="doc-section">
        <h2 class="section-title">Install</h2>
        <div class="field">
          <label class="field-label" for="mcp-binary-path">MCP server path</label>
          <input class="field-input mono" id="mcp-binary-path" type="text" readonly value="${escapeHtml(info.mcpBinaryPath)}" />
        </div>
        <div class="field">
          <span class="field-label" id="mcp-config-label">MCP config</span>
          <pre class="code-block" id="mcp-config-json" aria-labelledby="mcp-config-label">${escapeHtml(info.mcpConfigJson)}</pre>
        </div>
        <div class="copy-row">
          <button type="button" class="btn btn-secondary" id="copy-mcp-config"><span class="btn-label">Copy MCP config</span></button>
          <p class="message-hint">Restart your agent app after saving MCP settings.</p>
        </div>
      </section>
      <section class="doc-section">
        <h2 class="section-title">Agent apps</h2>
        <div id="agent-clients" class="agent-clients"><p class="message-hint">Looking for agent apps…</p></div>
        <p class="message-hint" id="agent-client-result" role="status"></p>
        <pre class="code-block" id="agent-client-snippet" hidden></pre>
      </section>
      <section class="doc-section">
        <h2 class="section-title">Quick start</h2>
        <ol class="doc-list">${QUICK_START.map((s) => `<li>${escapeHtml(s)}</li>`).join('')}</ol>
      </section>
      <section class="doc-section">
        <h2 class="section-title">MCP tools</h2>
        <div class="tool-cards">${MCP_TOOLS.map(toolCardMarkup).join('')}</div>
      </section>
      <section class="doc-section">
        <h2 class="section-title">Notes</h2>
        <ul class="doc-list doc-list-compact">${NOTES.map((n) => `<li>${escapeHtml(n)}</li>`).join('')}</ul>
      </section>
      ${ctx.errorLineMarkup()}
    </div>
    <footer class="view-footer">${backButton('settings-back')}</footer>`;
}

const CLIENT_STATES = {
  'not-registered': 'Not added',
  registered: 'Added',
  'other-program': 'Added, starting another program',
  unreadable: 'Settings file unreadable',
};

function clientRowMarkup(client) {
  const id = escapeHtml(client.id);
  const name = escapeHtml(client.name);
  const added = client.state === 'registered';
  const button = added
    ? `<button type="button" class="btn btn-secondary" id="agent-client-remove-${id}" data-client="${id}" data-op="remove"><span class="btn-label">Remove from ${name}</span></button>`
    : `<button type="button" class="btn btn-secondary" id="agent-client-add-${id}" data-client="${id}" data-op="add"><span class="btn-label">Add to ${name}</span></button>`;
  return `
    <div class="agent-client-row" id="agent-client-${id}">
      <span class="agent-client-name">${name}</span>
      <span class="agent-client-state message-hint">${escapeHtml(CLIENT_STATES[client.state] ?? client.state)}</span>
      ${button}
    </div>`;
}

// The agent apps found on this computer, each with its Add or Remove button.
async function drawClients(ctx) {
  const box = byId('agent-clients');
  let clients;
  try {
    clients = await ctx.api.listAgentClients();
  } catch (failure) {
    if (box.isConnected) box.innerHTML = `<p class="message-error">${escapeHtml(plainMessage(failure, 'Could not look for agent apps.'))}</p>`;
    return;
  }
  if (!box.isConnected) return;
  const found = (clients ?? []).filter((c) => c.state !== 'not-found');
  box.innerHTML = found.length
    ? found.map(clientRowMarkup).join('')
    : '<p class="message-hint">No agent apps found on this computer.</p>';
  for (const button of box.querySelectorAll('button[data-client]')) {
    button.addEventListener('click', () => changeClient(ctx, button));
  }
}

async function changeClient(ctx, button) {
  const { client, op } = button.dataset;
  const result = byId('agent-client-result');
  const snippet = byId('agent-client-snippet');
  button.disabled = true;
  let change;
  try {
    change = op === 'add' ? await ctx.api.addToAgentClient(client) : await ctx.api.removeFromAgentClient(client);
  } catch (failure) {
    if (!result.isConnected) return;
    result.className = 'message-error';
    result.textContent = plainMessage(failure, 'Could not change the agent app.');
    snippet.hidden = true;
    button.disabled = false;
    return;
  }
  if (!result.isConnected) return;
  result.className = change?.change === 'refused' ? 'message-error' : 'message-hint';
  result.textContent = change?.sentence ?? '';
  snippet.textContent = change?.snippet ?? '';
  snippet.hidden = !change?.snippet;
  await drawClients(ctx);
}

function failureMarkup(ctx, message) {
  return `
    ${ctx.viewHead('Agent access', 'Tessaly Rillo MCP server binary was not found.')}
    ${ctx.errorLineMarkup()}
    <p class="message-error" id="agent-access-error">${escapeHtml(message)}</p>
    <p class="message-hint agent-build-hint">${BUILD_HINT}</p>
    <footer class="view-footer">${backButton('settings-back')}</footer>`;
}

export async function drawAgentAccess(ctx) {
  let info;
  try {
    info = await ctx.api.getAgentAccess();
  } catch (failure) {
    if (ctx.state.view !== 'agent-access') return;
    const message = plainMessage(failure, 'MCP binary not found.');
    ctx.card.innerHTML = failureMarkup(ctx, message);
    byId('settings-back').addEventListener('click', () => ctx.show('hub'));
    return;
  }
  if (ctx.state.view !== 'agent-access') return;
  ctx.card.innerHTML = accessMarkup(ctx, info ?? {});
  byId('settings-back').addEventListener('click', () => ctx.show('hub'));
  drawClients(ctx);
  const copy = byId('copy-mcp-config');
  copy.addEventListener('click', async () => {
    try {
      await writeClipboard(info?.mcpConfigJson ?? '');
    } catch {
      return ctx.setError('Could not copy to clipboard.');
    }
    ctx.setError('');
    flashLabel(copy.querySelector('.btn-label'), 'Copied', 'Copy MCP config');
  });
}
