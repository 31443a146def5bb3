// The workspace: Target, Input and Output panels, with the provider status in
// the header. Drafting starts here.
import { call, eventsOff, eventsOn } from './bridge.js';
import { byId, headerMarkup, setLine, setMarkup, writeClipboard } from './dom.js';
import { icon } from './icons.js';
import { startProviderPoller } from './poller.js';
import { APP_VERSION, DEFAULT_TONE, SHORTCUT_HINT, TARGETS, TONES, isValidTone, targetById } from './tables.js';
import {
  activePersona,
  escapeHtml,
  hintLine,
  isBlank,
  modelLabel,
  personaDisplayName,
  providerName,
  readableMessage,
  savedProviderSettings,
  statusIndicator,
  updateRequiredText,
} from './text.js';
import { mountUpdateControl } from './update_control.js';

const OUTPUT_SUBTITLE = 'Edit, copy, or reset to the original draft.';
const CLIPBOARD_DRAFT_EVENT = 'draft:clipboard';
const COPIED = 'Copied to clipboard.';
const COPY_FALLBACK = 'Could not copy text to the clipboard.';

function statusAreaMarkup(providerLine) {
  return `
    <div class="status-area">
      <span class="provider-line" id="app-status">${escapeHtml(providerLine)}</span>
      <div class="api-status" id="api-status" tabindex="0" role="status" aria-live="polite">
        <span class="status-dot" aria-hidden="true"></span>
        <span class="status-spinner" aria-hidden="true"></span>
        <span class="tooltip tooltip-below" id="api-status-tooltip" role="tooltip"></span>
      </div>
    </div>`;
}

function targetPanelMarkup() {
  return `
    <section class="panel panel-target" aria-label="Output type">
      <div class="panel-head">
        <h2 class="panel-title">Target</h2>
        <p class="panel-subtitle one-line" title="What are you writing?">What are you writing?</p>
      </div>
      <div class="target-list" id="target-list" role="group" aria-label="Target"></div>
      <div class="tone-section">
        <div class="panel-head">
          <h2 class="panel-title">Tone</h2>
          <p class="panel-subtitle one-line" title="What is the target tone?">What is the target tone?</p>
        </div>
        <div class="tone-picker" id="tone-picker" role="group" aria-label="Tone"></div>
      </div>
      <footer class="panel-footer">
        <button type="button" class="btn btn-secondary" id="settings-btn">${icon('settings', 16, 'icon-settings')}<span>Settings</span></button>
        <div class="plan-meta" id="app-plan-meta" aria-label="Version v${APP_VERSION}">
          <div class="plan-version-slot" id="app-plan-version-slot"></div>
        </div>
      </footer>
    </section>`;
}

function inputPanelMarkup() {
  return `
    <section class="panel panel-input" aria-label="Prompt input">
      <div class="panel-head">
        <h2 class="panel-title">Input</h2>
        <p class="panel-subtitle one-line" id="input-subtitle"></p>
      </div>
      <textarea class="text-area panel-text" id="prompt-input" spellcheck="true"></textarea>
      <p class="message-hint" id="input-hint" hidden></p>
      <p class="message-error" id="input-error" role="alert" hidden></p>
      <footer class="panel-footer">
        <span class="shortcut-hint">${escapeHtml(SHORTCUT_HINT)}</span>
        <button type="button" class="btn btn-primary" id="generate-btn">${icon('sparkles', 16, 'icon-generate')}<span class="btn-label">Generate</span></button>
      </footer>
    </section>`;
}

function outputPanelMarkup() {
  return `
    <section class="panel panel-output" aria-label="Generated output">
      <div class="panel-head panel-head-row">
        <div class="panel-head">
          <h2 class="panel-title">Output</h2>
          <p class="panel-subtitle one-line" id="output-subtitle">${OUTPUT_SUBTITLE}</p>
        </div>
        <div class="persona-switch" id="output-persona-switch" aria-live="polite"></div>
      </div>
      <textarea class="text-area panel-text" id="prompt-output" spellcheck="true"
        placeholder="Generated text will appear here…"></textarea>
      <p class="message-error" id="output-error" role="alert" hidden></p>
      <footer class="panel-footer">
        <button type="button" class="btn-icon reset-btn" id="reset-btn" aria-label="Reset to original"
          title="Reset to original" disabled>↺</button>
        <div class="footer-end">
          <p class="message-success" id="output-success" role="status" aria-live="polite" hidden></p>
          <button type="button" class="btn btn-secondary" id="copy-btn" disabled>${icon('clipboard', 16, 'icon-copy')}<span>Copy</span></button>
        </div>
      </footer>
    </section>`;
}

function targetRowMarkup(target, selected) {
  const tipId = `target-tip-${target.id}`;
  return `
    <div class="target-row${selected ? ' is-selected' : ''}" role="button" tabindex="0"
      data-target="${target.id}" aria-pressed="${selected}">
      <span class="target-icon">${icon(target.icon, 24, 'icon-target')}</span>
      <span class="target-text">
        <span class="target-label one-line">${escapeHtml(target.label)}</span>
        <span class="target-desc">
          <span class="target-desc-text one-line">${escapeHtml(target.description)}</span>
          <span class="info-badge" tabindex="0" role="img" aria-label="About ${escapeHtml(target.label)}"
            aria-describedby="${tipId}">${icon('info', 14, 'icon-info')}<span class="tooltip" id="${tipId}"
            role="tooltip">${escapeHtml(target.tooltip)}</span></span>
        </span>
      </span>
    </div>`;
}

function toneButtonMarkup(tone, selected) {
  return `
    <button type="button" class="tone-btn${selected ? ' is-selected' : ''}" data-tone="${tone.id}"
      aria-label="${escapeHtml(tone.label)}" aria-pressed="${selected}">
      <span class="tone-tile">${icon(tone.icon, 22, 'icon-tone')}</span>
      <span class="tooltip" aria-hidden="true">${escapeHtml(tone.label)}</span>
    </button>`;
}

function personaSwitchMarkup(personas) {
  if (personas.length === 0) return '<span class="persona-none">None — create in Settings</span>';
  if (personas.length === 1) {
    return `<strong class="persona-name one-line">${escapeHtml(personaDisplayName(personas[0].name))}</strong>`;
  }
  const active = activePersona(personas);
  const options = personas
    .map((p) => {
      const selected = p.id === active.id ? ' selected' : '';
      return `<option value="${escapeHtml(p.id)}"${selected}>${escapeHtml(personaDisplayName(p.name))}</option>`;
    })
    .join('');
  return `<select class="field-select persona-select" id="workspace-persona-select" aria-label="Active persona">${options}</select>`;
}

async function loadWorkspaceData(api) {
  const [config, providers] = await Promise.all([api.getConfig(), api.listProviders()]);
  let personas = [];
  try {
    personas = (await api.listPersonas()) ?? [];
  } catch {
    // Without the list the workspace behaves as if there were no personas.
  }
  return { config, providers: providers ?? [], personas };
}

export async function buildWorkspace(mount, { onOpenSettings }) {
  const api = window.tessalyRillo;
  const data = await loadWorkspaceData(api);
  const provider = data.config.activeProvider;
  const saved = savedProviderSettings(data.config, provider);
  const name = providerName(data.providers, provider);
  const state = {
    config: data.config,
    providers: data.providers,
    target: 'email',
    tone: isValidTone(data.config.activeTone) ? data.config.activeTone : DEFAULT_TONE,
    personas: data.personas,
    draft: '',
    busy: false,
    status: { ok: false, detail: `Checking ${name} API…` },
    updateRequired: false,
    latestVersion: '',
  };

  setMarkup(
    mount,
    `${headerMarkup(statusAreaMarkup(`${name} · ${modelLabel(data.providers, provider, saved.model)}`))}
    <main class="workspace" id="workspace">
      ${targetPanelMarkup()}
      ${inputPanelMarkup()}
      ${outputPanelMarkup()}
    </main>`,
  );
  const el = {
    workspace: byId('workspace'),
    input: byId('prompt-input'),
    output: byId('prompt-output'),
    generate: byId('generate-btn'),
    copy: byId('copy-btn'),
    reset: byId('reset-btn'),
    status: byId('api-status'),
    statusTip: byId('api-status-tooltip'),
  };

  // ---- drawing ----
  const draftingPossible = () =>
    state.status.ok && Boolean(activePersona(state.personas)?.ready) && !state.updateRequired;

  const refreshGenerate = () => {
    el.generate.disabled = state.busy || !draftingPossible();
  };

  const refreshOutputButtons = () => {
    el.copy.disabled = state.busy || isBlank(el.output.value);
    el.reset.disabled = state.busy || state.draft === '' || el.output.value === state.draft;
  };

  const drawStatus = () => {
    const view = statusIndicator({ busy: state.busy, ...state.status });
    el.status.dataset.look = view.look;
    el.status.setAttribute('aria-label', view.label);
    el.statusTip.textContent = view.tooltip;
  };

  const drawHint = () => {
    setLine('input-hint', hintLine({ ...state, apiKey: savedProviderSettings(state.config, provider).apiKey }));
  };

  const setInputError = (text) => {
    setLine('input-error', text);
    if (text !== '') byId('input-hint').hidden = true;
  };

  const setOutputError = (text) => {
    setLine('output-error', text);
    if (text !== '') setLine('output-success', '');
  };

  const setSuccess = (text) => {
    setLine('output-success', text);
    if (text !== '') setLine('output-error', '');
  };

  const applyTarget = () => {
    const target = targetById(state.target);
    const subtitle = byId('input-subtitle');
    subtitle.textContent = target.inputSubtitle;
    subtitle.title = target.inputSubtitle;
    el.input.placeholder = target.placeholder;
    drawHint();
  };

  const drawTargets = () => {
    byId('target-list').innerHTML = TARGETS.map((t) => targetRowMarkup(t, t.id === state.target)).join('');
  };

  const drawTones = () => {
    byId('tone-picker').innerHTML = TONES.map((t) => toneButtonMarkup(t, t.id === state.tone)).join('');
  };

  const drawPersonaSwitch = () => {
    byId('output-persona-switch').innerHTML = personaSwitchMarkup(state.personas);
    byId('workspace-persona-select')?.addEventListener('change', (event) => choosePersona(event.target.value));
  };

  const setBusy = (busy) => {
    state.busy = busy;
    el.generate.querySelector('.btn-label').textContent = busy ? 'Generating…' : 'Generate';
    el.input.disabled = busy;
    el.output.disabled = busy;
    el.workspace.classList.toggle('is-busy', busy);
    byId('output-subtitle').textContent = busy ? 'Writing in your voice…' : OUTPUT_SUBTITLE;
    refreshGenerate();
    refreshOutputButtons();
    drawStatus();
  };

  // ---- actions ----
  const copyToClipboard = async (text) => {
    try {
      await writeClipboard(text);
      setSuccess(COPIED);
    } catch (failure) {
      setOutputError(readableMessage(failure, COPY_FALLBACK));
    }
  };

  const generate = async () => {
    setInputError('');
    setOutputError('');
    setSuccess('');
    if (state.updateRequired) {
      setInputError(updateRequiredText(state.latestVersion));
      drawHint();
      return;
    }
    if (!state.status.ok) {
      setInputError(state.status.detail);
      return;
    }
    if (!activePersona(state.personas)?.ready) {
      drawHint();
      return;
    }
    if (isBlank(el.input.value)) {
      setInputError('Add your prompt or conversation context before generating.');
      return;
    }
    const request = { targetId: state.target, toneId: state.tone, userInput: el.input.value };
    el.output.value = '';
    setBusy(true);
    try {
      const result = await api.generate(request);
      state.draft = result?.text ?? '';
      el.output.value = state.draft;
      await copyToClipboard(state.draft);
    } catch (failure) {
      el.output.value = '';
      state.draft = '';
      setInputError(readableMessage(failure, 'Something went wrong while generating.'));
    } finally {
      setBusy(false);
      runClipboardDraft();
    }
  };

  // A draft asked for from outside the window (tessaly-rillo --draft-clipboard):
  // the clipboard's text goes into Input and drafts as the button would, once
  // the provider's first check has answered.
  let providerChecked = false;
  let clipboardDraftWaiting = false;
  const runClipboardDraft = () => {
    if (!clipboardDraftWaiting || !providerChecked || state.busy) return;
    clipboardDraftWaiting = false;
    generate();
  };
  const takeClipboardDraft = async () => {
    if (!el.input.isConnected) return; // taken when the workspace is drawn again
    const request = await call('TakeClipboardDraft').catch(() => null);
    if (!request) return;
    if (TARGETS.some((target) => target.id === request.targetId)) chooseTarget(request.targetId);
    el.input.value = request.text ?? '';
    el.input.dispatchEvent(new Event('input'));
    clipboardDraftWaiting = true;
    runClipboardDraft();
  };

  const choosePersona = async (id) => {
    let config;
    try {
      config = await api.setActivePersona(id);
      state.config = { ...state.config, activePersonaId: config?.activePersonaId };
      state.personas = (await api.listPersonas()) ?? [];
    } catch {
      return; // a failed switch changes nothing on screen
    }
    drawPersonaSwitch();
    drawHint();
    refreshGenerate();
    setInputError('');
  };

  const chooseTarget = (id) => {
    state.target = id;
    drawTargets();
    applyTarget();
    setInputError('');
  };

  const chooseTone = (id) => {
    state.tone = id;
    drawTones();
    api.saveConfig({ activeTone: id }).catch(() => {});
  };

  // ---- handlers ----
  byId('settings-btn').addEventListener('click', () => onOpenSettings());
  el.generate.addEventListener('click', () => generate());
  el.input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    if (!state.busy && !el.generate.disabled) generate();
  });
  el.output.addEventListener('input', () => {
    setOutputError('');
    setSuccess('');
    refreshOutputButtons();
  });
  el.copy.addEventListener('click', () => copyToClipboard(el.output.value));
  el.reset.addEventListener('click', () => {
    el.output.value = state.draft;
    setOutputError('');
    setSuccess('');
    refreshOutputButtons();
  });
  const targetList = byId('target-list');
  targetList.addEventListener('click', (event) => {
    if (event.target.closest('.info-badge')) return;
    const row = event.target.closest('.target-row');
    if (row) chooseTarget(row.dataset.target);
  });
  targetList.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const row = event.target.closest('.target-row');
    if (!row || event.target.closest('.info-badge')) return;
    event.preventDefault();
    chooseTarget(row.dataset.target);
  });
  byId('tone-picker').addEventListener('click', (event) => {
    const button = event.target.closest('.tone-btn');
    if (button) chooseTone(button.dataset.tone);
  });

  // ---- first drawing ----
  el.workspace.classList.add('compact');
  startProviderPoller({
    check: () => api.checkActiveProvider(),
    onStatus: (status) => {
      state.status = status;
      if (!state.busy) refreshGenerate();
      drawStatus();
      providerChecked = true;
      runClipboardDraft();
    },
  });
  eventsOff(CLIPBOARD_DRAFT_EVENT);
  eventsOn(CLIPBOARD_DRAFT_EVENT, () => takeClipboardDraft());
  takeClipboardDraft();
  drawTargets();
  drawTones();
  drawPersonaSwitch();
  applyTarget();
  refreshGenerate();
  refreshOutputButtons();
  drawStatus();
  mountUpdateControl(byId('app-plan-version-slot'), {
    appVersion: APP_VERSION,
    planMeta: byId('app-plan-meta'),
    onUpdateInfo: (info) => {
      state.updateRequired = Boolean(info?.mandatory);
      state.latestVersion = info?.latestVersion ?? '';
      refreshGenerate();
      drawHint();
    },
    onStatus: (text) => {
      el.statusTip.textContent = text;
    },
  });
}
