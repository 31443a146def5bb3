// The settings screen: one card below the header into which one view at a
// time is drawn, sharing one state and one error line.
import { byId, backButton, headerMarkup, setMarkup } from './dom.js';
import { icon } from './icons.js';
import { escapeHtml, plainMessage, savedProviderSettings } from './text.js';

const HUB_ROWS = [
  { view: 'persona-list', label: 'Communication fingerprint', description: 'Personal and team markdown fingerprints', icon: 'fingerprint', size: 32 },
  { view: 'ai-model', label: 'AI model', description: 'Provider, model, and API key', icon: 'circuit-board', size: 32 },
  { view: 'agent-access', label: 'Agent access', description: 'Connect Rillo to any MCP-compatible agent', icon: 'bot', size: 32 },
  { view: 'history', label: 'Draft history', description: 'Last 30 days of generated drafts', icon: 'history', size: 16 },
  { view: 'help', label: 'Help', description: 'Replay the setup tour', icon: 'badge-help', size: 32 },
];

// Each view's drawing function; the views other than the menu live in
// modules of their own, loaded the first time one of their views opens.
const VIEWS = {
  hub: async () => drawHub,
  'persona-list': async () => (await import('./settings_personas.js')).drawPersonaList,
  'persona-editor': async () => (await import('./settings_personas.js')).drawPersonaEditor,
  'persona-learn': async () => (await import('./settings_personas.js')).drawPersonaLearn,
  'ai-model': async () => (await import('./settings_ai.js')).drawAiModel,
  'agent-access': async () => (await import('./settings_agent.js')).drawAgentAccess,
  history: async () => (await import('./settings_history.js')).drawHistory,
};
const loadedViews = new Map();

function hubRowMarkup(row) {
  return `
    <button type="button" class="hub-row" id="settings-row-${row.view}" data-view="${row.view}">
      <span class="hub-icon">${icon(row.icon, row.size, 'icon-hub')}</span>
      <span class="hub-text">
        <span class="hub-label">${escapeHtml(row.label)}</span>
        <span class="hub-desc">${escapeHtml(row.description)}</span>
      </span>
    </button>`;
}

// Drafting preferences that are one switch each, under the menu.
function hubOptionsMarkup(config) {
  const checked = config?.autoCopy === false ? '' : ' checked';
  return `
    <div class="hub-options">
      <label class="check-label" for="settings-auto-copy">
        <input type="checkbox" id="settings-auto-copy"${checked} />
        Copy each finished draft to the clipboard
      </label>
    </div>`;
}

async function saveAutoCopy(ctx, input) {
  const wanted = input.checked;
  input.disabled = true;
  try {
    const config = await ctx.api.saveConfig({ autoCopy: wanted });
    ctx.state.config.autoCopy = config?.autoCopy ?? wanted;
    ctx.setError('');
  } catch (failure) {
    input.checked = !wanted;
    ctx.setError(plainMessage(failure, 'Could not save the setting.'));
  } finally {
    input.disabled = false;
  }
}

function drawHub(ctx) {
  ctx.card.innerHTML = `
    ${ctx.viewHead('Settings', 'Manage persona and team fingerprints, AI provider, and onboarding help.')}
    <nav class="hub-menu" aria-label="Settings">${HUB_ROWS.map(hubRowMarkup).join('')}</nav>
    ${hubOptionsMarkup(ctx.state.config)}
    ${ctx.errorLineMarkup()}
    <footer class="view-footer">${backButton('settings-back')}</footer>`;
  ctx.card.querySelector('.hub-menu').addEventListener('click', (event) => {
    const row = event.target.closest('.hub-row');
    if (!row) return;
    if (row.dataset.view === 'help') ctx.onOpenHelp();
    else ctx.show(row.dataset.view);
  });
  byId('settings-back').addEventListener('click', () => ctx.onBack());
  byId('settings-auto-copy').addEventListener('change', (event) => saveAutoCopy(ctx, event.target));
}

function messageClass(notice) {
  return `${notice ? 'message-notice' : 'message-error'} settings-error`;
}

// Escape closes what is open in the view (a form or a question), else goes
// Back: from a view to the hub, from the hub to the workspace.
function escapeTarget(card) {
  const closers = [...card.querySelectorAll('[data-escape]')].filter((b) => b.getClientRects().length > 0);
  return closers.at(-1) ?? card.querySelector('.view-footer .btn-secondary[id$="-back"]');
}

function installEscape(card) {
  const onKey = (event) => {
    if (!card.isConnected) {
      document.removeEventListener('keydown', onKey);
      return;
    }
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const target = escapeTarget(card);
    if (!target || target.disabled) return;
    event.preventDefault();
    target.click();
  };
  document.addEventListener('keydown', onKey);
}

function createContext(state, { onBack, onOpenHelp, model }) {
  const ctx = {
    api: window.tessalyRillo,
    state,
    model, // the workspace's model: the history puts drafts back into it
    card: byId('settings-card'),
    onBack,
    onOpenHelp,
    // A message belongs to the view that showed it: a new view starts without.
    // A view whose module is loaded is drawn at once; the first time, once the
    // module is there, unless another view was asked for meanwhile.
    show(view) {
      state.view = view;
      state.error = '';
      state.notice = false;
      ctx.card.dataset.view = view;
      const draw = loadedViews.get(view);
      if (draw) return draw(ctx);
      return VIEWS[view]().then((loaded) => {
        loadedViews.set(view, loaded);
        if (state.view === view && ctx.card.isConnected) return loaded(ctx);
      });
    },
    // Changes only the message paragraph; the rest of the view stays as it is.
    setError(text) {
      ctx.setMessage(text, false);
    },
    // A notice is news, not a failure: it is not drawn in the error colour.
    setNotice(text) {
      ctx.setMessage(text, true);
    },
    setMessage(text, notice) {
      state.error = text;
      state.notice = notice;
      const line = byId('settings-error');
      if (!line) return;
      line.className = messageClass(notice);
      line.textContent = text;
      line.hidden = text === '';
    },
    errorLineMarkup() {
      const hidden = state.error === '' ? ' hidden' : '';
      return `<p class="${messageClass(state.notice)}" id="settings-error" role="alert"${hidden}>${escapeHtml(state.error)}</p>`;
    },
    viewHead(title, copy, extraClass = '') {
      return `
        <div class="view-head ${extraClass}">
          <h1 class="view-title">${escapeHtml(title)}</h1>
          <p class="view-copy">${escapeHtml(copy)}</p>
        </div>`;
    },
  };
  return ctx;
}

export async function buildSettings(mount, options) {
  const api = window.tessalyRillo;
  const [config, providers] = await Promise.all([api.getConfig(), api.listProviders()]);
  const provider = config.activeProvider;
  const saved = savedProviderSettings(config, provider);
  const state = {
    config,
    providers: providers ?? [],
    view: 'hub',
    editorName: '',
    editorText: '',
    addOpen: false,
    newName: '',
    pendingDelete: null,
    ai: { provider, model: saved.model, apiKey: saved.apiKey, baseUrl: saved.baseUrl },
    error: '',
    notice: false,
  };
  setMarkup(
    mount,
    `${headerMarkup()}
    <main class="screen-body">
      <section class="card settings-card" id="settings-card" aria-label="Settings"></section>
    </main>`,
  );
  const view = options.view in VIEWS ? options.view : 'hub';
  // Opened straight at the editor: it edits the active persona.
  if (view === 'persona-editor' || view === 'persona-learn') {
    const personality = await api.getPersonality();
    state.editorName = personality?.personaName ?? '';
    state.editorText = personality?.content ?? '';
    state.editorSaved = state.editorText;
  }
  const ctx = createContext(state, options);
  installEscape(ctx.card);
  await ctx.show(view);
}
