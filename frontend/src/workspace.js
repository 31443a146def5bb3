// The workspace: Target, Input and Output panels, with the provider status in
// the header. Drafting starts here; what the user typed and was given lives in
// the workspace model (workspace_model.js), which this screen only draws.
import { call, eventsOff, eventsOn } from './bridge.js';
import { byId, headerMarkup, setLine, setMarkup, writeClipboard } from './dom.js';
import { icon } from './icons.js';
import { startProviderPoller } from './poller.js';
import { CUSTOM_PROVIDER } from './provider_choice.js';
import {
  SHORTCUT_HINT,
  appVersion,
  defaultTone,
  instructionLimit,
  isValidTone,
  refinementList,
  targetById,
  targetList,
  toneList,
} from './tables.js';
import {
  activePersona,
  codePointLength,
  countsLine,
  escapeHtml,
  generateBlocker,
  hintLine,
  instructionTooLong,
  isBlank,
  lengthHintLine,
  modelLabel,
  personaDisplayName,
  providerName,
  readableMessage,
  retryLabel,
  savedProviderSettings,
  statusIndicator,
  textCounts,
  updateRequiredText,
} from './text.js';
import { mountUpdateControl } from './update_control.js';
import {
  AWAY_COPY_FAILED,
  MATCH_HABITS,
  OUTPUT_SUBTITLE,
  REFINE_NEEDS_DRAFT,
  REFINE_PLACEHOLDER,
  outputView,
  shownRequest,
  versionsShown,
  voiceCheckView,
} from './workspace_model.js';

// How long the Undo button stays after Reset (Ctrl+Z in Output works until
// the output is edited or redrafted).
const UNDO_SHOWN_MS = 8000;
const CLIPBOARD_DRAFT_EVENT = 'draft:clipboard';
const COPIED = 'Copied to clipboard.';
const COPY_FALLBACK = 'Could not copy text to the clipboard.';
const NO_CLIPBOARD_TEXT = 'The clipboard holds no text to draft from.';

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
        <h2 class="panel-title" id="target-title">Target</h2>
        <p class="panel-subtitle one-line" title="What are you writing?">What are you writing?</p>
      </div>
      <div class="target-list" id="target-list" role="radiogroup" aria-labelledby="target-title"></div>
      <div class="tone-section">
        <div class="panel-head">
          <h2 class="panel-title" id="tone-title">Tone</h2>
          <p class="panel-subtitle one-line" title="What is the target tone?">What is the target tone?</p>
        </div>
        <div class="tone-picker" id="tone-picker" role="radiogroup" aria-labelledby="tone-title"></div>
      </div>
      <div class="update-failure" id="update-failure" role="alert" hidden></div>
      <footer class="panel-footer">
        <button type="button" class="btn btn-secondary" id="settings-btn">${icon('settings', 16, 'icon-settings')}<span>Settings</span></button>
        <div class="plan-meta" id="app-plan-meta" role="group" aria-label="Version v${escapeHtml(appVersion())}">
          <div class="plan-version-slot" id="app-plan-version-slot"></div>
        </div>
      </footer>
    </section>`;
}

function inputPanelMarkup() {
  return `
    <section class="panel panel-input" aria-label="Prompt input">
      <div class="panel-head">
        <h2 class="panel-title" id="input-title">Input</h2>
        <p class="panel-subtitle one-line" id="input-subtitle"></p>
      </div>
      <textarea class="text-area panel-text" id="prompt-input" spellcheck="true" aria-labelledby="input-title"></textarea>
      <p class="message-hint" id="input-hint" hidden></p>
      <p class="message-error" id="input-error" role="alert" hidden></p>
      <div class="generate-blocker" id="generate-blocker" role="status" hidden>
        <span class="generate-blocker-text" id="generate-blocker-text"></span>
        <button type="button" class="btn btn-secondary btn-small" id="generate-blocker-action" hidden></button>
      </div>
      <footer class="panel-footer">
        <span class="shortcut-hint">${escapeHtml(SHORTCUT_HINT)}</span>
        <button type="button" class="btn btn-primary" id="generate-btn">${icon('sparkles', 16, 'icon-generate')}${icon('square', 16, 'icon-stop')}<span class="btn-label">Generate</span></button>
      </footer>
    </section>`;
}

function outputPanelMarkup() {
  return `
    <section class="panel panel-output" aria-label="Generated output">
      <div class="panel-head panel-head-row">
        <div class="panel-head">
          <h2 class="panel-title" id="output-title">Output</h2>
          <p class="panel-subtitle one-line" id="output-subtitle">${OUTPUT_SUBTITLE}</p>
        </div>
        <div class="persona-switch" id="output-persona-switch" aria-live="polite"></div>
      </div>
      <textarea class="text-area panel-text" id="prompt-output" spellcheck="true" aria-labelledby="output-title"
        placeholder="Generated text will appear here…"></textarea>
      <div class="output-measure">
        <p class="output-counts" id="output-counts" hidden></p>
        <p class="message-notice" id="output-length-hint" hidden></p>
      </div>
      <div class="voice-check" id="voice-check" role="status" aria-live="polite" hidden>
        <p class="voice-check-title" id="voice-check-title"></p>
        <ul class="voice-check-list" id="voice-check-list"></ul>
        <button type="button" class="btn btn-secondary btn-small" id="match-habits-btn" hidden>${MATCH_HABITS}</button>
      </div>
      <div class="refine" id="refine" role="group" aria-label="Refine the draft">
        <div class="refine-quick" id="refine-quick">${refinementList()
          .map(
            (r) =>
              `<button type="button" class="btn btn-secondary btn-small" data-refine="${escapeHtml(r.id)}">${escapeHtml(r.label)}</button>`,
          )
          .join('')}</div>
        <input type="text" class="field-input refine-input" id="refine-input" autocomplete="off" spellcheck="true"
          aria-label="What to change in the draft" aria-describedby="refine-note" aria-keyshortcuts="Control+L">
        <p class="message-error" id="refine-note" role="alert" hidden></p>
      </div>
      <div class="draft-failure" id="draft-failure" hidden>
        <p class="message-error" id="draft-failure-text" role="alert"></p>
        <div class="draft-failure-actions">
          <button type="button" class="btn btn-secondary btn-small" id="retry-btn">Retry</button>
          <button type="button" class="btn btn-secondary btn-small" id="draft-fix-btn" hidden></button>
        </div>
      </div>
      <p class="message-error" id="output-error" role="alert" hidden></p>
      <footer class="panel-footer">
        <div class="footer-start">
          <button type="button" class="btn-icon reset-btn" id="reset-btn" aria-label="Reset to original"
            title="Reset to original" disabled>↺</button>
          <button type="button" class="btn btn-secondary btn-small" id="undo-reset-btn" hidden>Undo</button>
          <button type="button" class="btn btn-secondary btn-small" id="regenerate-btn" hidden>Regenerate</button>
          <div class="version-nav" id="version-nav" role="group" aria-label="Drafts of this input" hidden>
            <button type="button" class="btn-icon" id="version-prev" aria-label="Earlier draft" title="Earlier draft">‹</button>
            <span class="version-count" id="version-count"></span>
            <button type="button" class="btn-icon" id="version-next" aria-label="Later draft" title="Later draft">›</button>
          </div>
        </div>
        <div class="footer-end">
          <p class="message-success" id="output-success" role="status" aria-live="polite" hidden></p>
          <button type="button" class="btn btn-secondary" id="copy-btn" disabled>${icon('clipboard', 16, 'icon-copy')}<span>Copy</span></button>
        </div>
      </footer>
    </section>`;
}

// Targets and tones are radio groups: the chosen one is the group's one tab
// stop and the arrow keys move the choice. The info badge only shows the
// description, which is also the radio's accessible description.
function targetRowMarkup(target, selected) {
  const id = escapeHtml(target.id);
  return `
    <div class="target-row${selected ? ' is-selected' : ''}" role="radio" tabindex="${selected ? 0 : -1}"
      data-target="${id}" aria-checked="${selected}" aria-labelledby="target-label-${id}"
      aria-describedby="target-tip-${id}">
      <span class="target-icon">${icon(target.icon, 24, 'icon-target')}</span>
      <span class="target-text">
        <span class="target-label one-line" id="target-label-${id}">${escapeHtml(target.label)}</span>
        <span class="target-desc">
          <span class="target-desc-text one-line">${escapeHtml(target.description)}</span>
          <span class="info-badge">${icon('info', 14, 'icon-info')}<span class="tooltip" id="target-tip-${id}"
            role="tooltip">${escapeHtml(target.tooltip)}</span></span>
        </span>
      </span>
    </div>`;
}

function toneButtonMarkup(tone, selected) {
  return `
    <button type="button" class="tone-btn${selected ? ' is-selected' : ''}" data-tone="${escapeHtml(tone.id)}"
      role="radio" tabindex="${selected ? 0 : -1}" aria-label="${escapeHtml(tone.label)}" aria-checked="${selected}">
      <span class="tone-tile">${icon(tone.icon, 22, 'icon-tone')}</span>
      <span class="tooltip" aria-hidden="true">${escapeHtml(tone.label)}</span>
    </button>`;
}

const ARROW_STEPS = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

// The id an arrow, Home or End key moves to from `current`, or '' for other keys.
function movedChoice(key, ids, current) {
  if (key === 'Home') return ids[0];
  if (key === 'End') return ids[ids.length - 1];
  const step = ARROW_STEPS[key];
  if (!step) return '';
  const at = Math.max(0, ids.indexOf(current));
  return ids[(at + step + ids.length) % ids.length];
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

// `model` is the workspace model the page keeps for the whole run.
export async function buildWorkspace(mount, { model, onOpenSettings }) {
  const api = window.tessalyRillo;
  const data = await loadWorkspaceData(api);
  const provider = data.config.activeProvider;
  const saved = savedProviderSettings(data.config, provider);
  const name = providerName(data.providers, provider);
  const ws = model.state;
  if (!targetList().some((t) => t.id === ws.target)) ws.target = targetList()[0]?.id ?? '';
  if (!isValidTone(ws.tone)) ws.tone = isValidTone(data.config.activeTone) ? data.config.activeTone : defaultTone();
  const state = {
    config: data.config,
    providers: data.providers,
    personas: data.personas,
    status: { ok: false, detail: `Checking ${name} API…` },
    inputErrorFromStatus: false,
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
    undo: byId('undo-reset-btn'),
    status: byId('api-status'),
    statusTip: byId('api-status-tooltip'),
  };
  el.input.value = ws.input;
  el.output.value = model.busy && ws.live !== '' ? ws.live : ws.output;
  let undoTimer = null;
  let providerChecked = false;
  let retryTimer = null;

  // ---- drawing ----
  const draftingPossible = () =>
    state.status.ok && Boolean(activePersona(state.personas)?.ready) && !state.updateRequired;

  // While a draft is written the Generate button is its Stop button.
  const refreshGenerate = () => {
    el.generate.disabled = model.busy ? ws.stopping : !draftingPossible();
    byId('regenerate-btn').disabled = model.busy || !draftingPossible();
    drawBlocker();
  };

  // Why Generate cannot run, beside it, with the action that fixes it.
  const drawBlocker = () => {
    const blocker = generateBlocker({
      busy: model.busy,
      updateRequired: state.updateRequired,
      latestVersion: state.latestVersion,
      personas: state.personas,
      provider: providerName(state.providers, provider),
      keyOptional: provider === CUSTOM_PROVIDER,
      apiKey: savedProviderSettings(state.config, provider).apiKey,
      baseUrl: savedProviderSettings(state.config, provider).baseUrl,
      status: state.status,
      checking: !providerChecked,
    });
    byId('generate-blocker').hidden = blocker === null;
    byId('generate-blocker-text').textContent = blocker?.text ?? '';
    const action = byId('generate-blocker-action');
    action.hidden = !blocker?.action;
    action.textContent = blocker?.action?.label ?? '';
    action.dataset.view = blocker?.action?.view ?? '';
  };

  // Words and characters of the Output as it is now, and the target's limit.
  const drawCounts = () => {
    const text = el.output.value;
    const counts = textCounts(text);
    setLine('output-counts', text === '' ? '' : countsLine(counts));
    setLine('output-length-hint', lengthHintLine(counts.characters, targetById(ws.target)));
  };

  // Regenerate and the steps between drafts belong to the input they were
  // made for: editing the input hides them until it is drafted again.
  const drawVersions = () => {
    const shown = versionsShown(ws.versions, el.input.value);
    const regenerate = byId('regenerate-btn');
    regenerate.hidden = shown === null;
    regenerate.disabled = model.busy || !draftingPossible();
    byId('version-nav').hidden = shown === null || shown.count < 2;
    byId('version-count').textContent = shown?.label ?? '';
    byId('version-prev').disabled = model.busy || !shown || shown.at === 0;
    byId('version-next').disabled = model.busy || !shown || shown.at === shown.count - 1;
  };

  // The draft shown set against the habits kept with its persona.
  const drawVoiceCheck = () => {
    const view = model.busy ? null : voiceCheckView(ws.check);
    const box = byId('voice-check');
    box.hidden = view === null;
    if (view === null) return;
    box.dataset.look = view.soundsLikeYou ? 'match' : 'differs';
    byId('voice-check-title').textContent = view.title;
    byId('voice-check-list').innerHTML = view.differences.map((d) => `<li>${escapeHtml(d)}</li>`).join('');
    const match = byId('match-habits-btn');
    match.hidden = view.soundsLikeYou || ws.matchInstruction === '';
    match.disabled = !draftingPossible() || isBlank(el.output.value);
  };

  // Refining needs a draft to refine; the field says so while there is none.
  const drawRefine = () => {
    const draftless = isBlank(el.output.value);
    const blocked = model.busy || draftless || !draftingPossible();
    for (const button of document.querySelectorAll('[data-refine]')) {
      button.disabled = blocked;
      button.title = draftless ? REFINE_NEEDS_DRAFT : '';
    }
    const field = byId('refine-input');
    field.disabled = blocked;
    field.placeholder = draftless ? REFINE_NEEDS_DRAFT : REFINE_PLACEHOLDER;
  };

  const refreshOutputButtons = () => {
    drawCounts();
    drawVersions();
    drawVoiceCheck();
    drawRefine();
    el.copy.disabled = model.busy || isBlank(el.output.value);
    el.reset.disabled = model.busy || ws.draft === '' || el.output.value === ws.draft;
  };

  const drawStatus = () => {
    const view = statusIndicator({ busy: model.busy, ...state.status });
    el.status.dataset.look = view.look;
    el.status.setAttribute('aria-label', view.label);
    el.statusTip.textContent = view.tooltip;
  };

  const drawHint = () => {
    const apiKey = savedProviderSettings(state.config, provider).apiKey;
    setLine('input-hint', hintLine({ ...state, apiKey, keyOptional: provider === CUSTOM_PROVIDER }));
  };

  // `fromStatus`: the line repeats the provider check's problem, so the next
  // check replaces or clears it and the line never contradicts the indicator.
  const setInputError = (text, { fromStatus = false } = {}) => {
    state.inputErrorFromStatus = fromStatus && text !== '';
    setLine('input-error', text);
    if (text !== '') byId('input-hint').hidden = true;
  };

  const followStatus = () => {
    if (model.busy) return;
    if (model.followStatus(state.status)) drawOutput();
    const shown = byId('input-error').textContent;
    if (shown === '') return;
    if (state.status.ok) {
      if (state.inputErrorFromStatus) {
        setInputError('');
        drawHint();
      }
    } else if (shown !== state.status.detail) {
      setInputError(state.status.detail, { fromStatus: true });
    }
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
    const target = targetById(ws.target);
    const subtitle = byId('input-subtitle');
    subtitle.textContent = target.inputSubtitle;
    subtitle.title = target.inputSubtitle;
    el.input.placeholder = target.placeholder;
    drawHint();
    drawCounts();
  };

  // What a draft is made for cannot change while it is being written.
  const drawLock = () => {
    const locked = model.busy;
    for (const group of [byId('target-list'), byId('tone-picker')]) {
      group.setAttribute('aria-disabled', String(locked));
    }
    for (const row of document.querySelectorAll('.target-row')) {
      row.setAttribute('aria-disabled', String(locked));
    }
    for (const button of document.querySelectorAll('.tone-btn')) {
      button.disabled = locked;
      button.setAttribute('aria-disabled', String(locked));
    }
    const personaSelect = byId('workspace-persona-select');
    if (personaSelect) {
      personaSelect.disabled = locked;
      personaSelect.setAttribute('aria-disabled', String(locked));
    }
  };

  const drawTargets = () => {
    byId('target-list').innerHTML = targetList()
      .map((t) => targetRowMarkup(t, t.id === ws.target))
      .join('');
    drawLock();
  };

  const drawTones = () => {
    byId('tone-picker').innerHTML = toneList()
      .map((t) => toneButtonMarkup(t, t.id === ws.tone))
      .join('');
    drawLock();
  };

  const drawPersonaSwitch = () => {
    byId('output-persona-switch').innerHTML = personaSwitchMarkup(state.personas);
    byId('workspace-persona-select')?.addEventListener('change', (event) => choosePersona(event.target.value));
    drawLock();
  };

  const drawUndo = (shown) => {
    clearTimeout(undoTimer);
    el.undo.hidden = !shown || ws.undoText === null;
    if (!el.undo.hidden) undoTimer = setTimeout(() => (el.undo.hidden = true), UNDO_SHOWN_MS);
  };

  // The Output panel's states, drawn from the model in one place.
  const drawOutput = () => {
    const view = outputView(ws);
    el.workspace.querySelector('.panel-output').dataset.state = view.phase;
    byId('output-subtitle').textContent = view.subtitle;
    el.output.disabled = view.phase === 'drafting' || view.phase === 'streaming';
    const failure = byId('draft-failure');
    const failureWasHidden = failure.hidden;
    failure.hidden = view.phase !== 'failed' && view.phase !== 'cut-off';
    byId('draft-failure-text').textContent = view.failure;
    // On a low screen a failure can appear below the fold: bring it into view.
    if (failureWasHidden && !failure.hidden) failure.scrollIntoView({ block: 'nearest' });
    const fix = byId('draft-fix-btn');
    fix.hidden = view.fix === null;
    fix.textContent = view.fix?.label ?? '';
    fix.dataset.view = view.fix?.view ?? '';
    if (view.phase === 'drafting') drawUndo(false);
    drawRetry();
    refreshOutputButtons();
  };

  // Retry waits as long as the server asked, counting down; it never
  // retries by itself.
  const drawRetry = () => {
    clearTimeout(retryTimer);
    const retry = byId('retry-btn');
    if (!retry?.isConnected) return;
    const left = ws.phase === 'failed' ? Math.ceil((ws.retryAt - Date.now()) / 1000) : 0;
    retry.disabled = left > 0;
    retry.textContent = retryLabel(left);
    if (left > 0) retryTimer = setTimeout(drawRetry, (ws.retryAt - Date.now()) % 1000 || 1000);
  };

  // The draft's text so far, followed to its end as it grows.
  const drawLive = () => {
    const follow = el.output.scrollTop + el.output.clientHeight >= el.output.scrollHeight - 4;
    el.output.value = ws.live;
    if (follow) el.output.scrollTop = el.output.scrollHeight;
    if (el.workspace.querySelector('.panel-output').dataset.state !== 'streaming') drawOutput();
    else drawCounts();
  };

  const drawBusy = () => {
    const busy = model.busy;
    el.generate.querySelector('.btn-label').textContent = busy ? 'Stop' : 'Generate';
    el.generate.classList.toggle('is-stop', busy);
    el.input.disabled = busy;
    el.workspace.classList.toggle('is-busy', busy);
    drawLock();
    drawOutput();
    refreshGenerate();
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

  const inputRequest = () => ({ targetId: ws.target, toneId: ws.tone, userInput: el.input.value });

  // Checks what stands between the user and a draft, then drafts `request`;
  // `label` names a refinement among the versions.
  const generate = async (request = inputRequest(), label = '') => {
    setInputError('');
    setOutputError('');
    setSuccess('');
    if (state.updateRequired) {
      setInputError(updateRequiredText(state.latestVersion));
      drawHint();
      return;
    }
    if (!state.status.ok) {
      setInputError(state.status.detail, { fromStatus: true });
      return;
    }
    if (!activePersona(state.personas)?.ready) {
      drawHint();
      return;
    }
    if (isBlank(request.userInput)) {
      setInputError('Add your prompt or conversation context before generating.');
      return;
    }
    await model.draft(request, { personaId: activePersona(state.personas)?.id ?? '', label });
  };

  // The model reports here while this screen is shown; a draft that ends
  // while Settings is open is drawn when the workspace is built again.
  model.attach((event) => {
    if (!el.workspace.isConnected) return model.detach();
    if (event === 'progress') {
      drawLive();
    } else if (event === 'drafted' || event === 'ended') {
      el.output.value = ws.output;
      drawBusy();
      // a stopped or cut-off draft is not copied
      if (event === 'drafted' && state.config.autoCopy !== false) copyToClipboard(ws.output);
    } else if (event === 'save-failed' || event === 'saved') {
      setInputError(ws.saveError);
    } else {
      drawBusy();
    }
    if (event === 'drafted' || event === 'ended' || event === 'failed') {
      runClipboardDraft();
      takeClipboardDraft();
    }
  });

  // A draft asked for from outside the window (tessaly-rillo --draft-clipboard):
  // the clipboard's text goes into Input and drafts as the button would, once
  // the provider's first check has answered.
  let clipboardDraftWaiting = false;
  const runClipboardDraft = () => {
    if (!clipboardDraftWaiting || !providerChecked || model.busy) return;
    clipboardDraftWaiting = false;
    generate();
  };
  const takeClipboardDraft = async () => {
    // Taken when the workspace is drawn again, or when the running draft ends.
    if (!el.input.isConnected || model.busy) return;
    const request = await call('TakeClipboardDraft').catch(() => null);
    if (!request) return;
    // Nothing to draft from: Input stays as the user left it.
    if (isBlank(request.text)) {
      clipboardDraftWaiting = false;
      setInputError(NO_CLIPBOARD_TEXT);
      return;
    }
    if (targetList().some((target) => target.id === request.targetId)) chooseTarget(request.targetId);
    el.input.value = request.text ?? '';
    el.input.dispatchEvent(new Event('input'));
    clipboardDraftWaiting = true;
    runClipboardDraft();
  };

  const choosePersona = async (id) => {
    if (model.busy) return;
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
    if (model.busy) return;
    model.update({ target: id });
    drawTargets();
    applyTarget();
    setInputError('');
  };

  const chooseTone = (id) => {
    if (model.busy) return;
    model.update({ tone: id });
    drawTones();
    api.saveConfig({ activeTone: id }).catch(() => {});
  };

  const leaveFor = (view) => {
    model.detach();
    model.flush();
    onOpenSettings(view);
  };

  // ---- handlers ----
  byId('settings-btn').addEventListener('click', () => leaveFor());
  el.generate.addEventListener('click', () => (model.busy ? model.stop() : generate()));
  // Escape stops a draft from anywhere in the workspace.
  const stopOnEscape = (event) => {
    if (!el.workspace.isConnected) return document.removeEventListener('keydown', stopOnEscape);
    if (event.key !== 'Escape' || !model.busy || event.defaultPrevented) return;
    event.preventDefault();
    model.stop();
  };
  document.addEventListener('keydown', stopOnEscape);
  byId('retry-btn').addEventListener('click', () => generate(ws.request ?? inputRequest()));
  byId('draft-fix-btn').addEventListener('click', (event) => leaveFor(event.currentTarget.dataset.view));
  byId('generate-blocker-action').addEventListener('click', (event) => leaveFor(event.currentTarget.dataset.view));
  el.input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    if (!model.busy && !el.generate.disabled) generate();
  });
  el.input.addEventListener('input', () => {
    model.update({ input: el.input.value });
    drawVersions();
  });
  // The same input, target, tone and persona as the drafts shown.
  byId('regenerate-btn').addEventListener('click', async () => {
    const { personaId } = ws.versions;
    const request = shownRequest(ws.versions);
    const label = ws.versions.list[ws.versions.at]?.label ?? '';
    if (request === null || model.busy) return;
    if (personaId !== '' && activePersona(state.personas)?.id !== personaId) await choosePersona(personaId);
    if (request.targetId !== ws.target) chooseTarget(request.targetId);
    if (request.toneId !== ws.tone) chooseTone(request.toneId);
    generate(request, label);
  });
  // A refinement drafts again from the draft as it stands, the user's edits
  // included, for the input, target and tone on screen; it is a new version.
  const refine = (instruction, asked) => {
    if (model.busy || isBlank(el.output.value) || isBlank(instruction)) return false;
    const refinesId = ws.versions.list[ws.versions.at]?.historyId ?? '';
    generate({ ...inputRequest(), previousDraft: el.output.value, instruction, asked, refinesId }, asked);
    return true;
  };
  // ... asking for the differences from the user's habits to go.
  byId('match-habits-btn').addEventListener('click', () => refine(ws.matchInstruction, MATCH_HABITS));
  byId('refine-quick').addEventListener('click', (event) => {
    const id = event.target.closest('[data-refine]')?.dataset.refine;
    const chosen = refinementList().find((r) => r.id === id);
    if (chosen) refine(chosen.instruction, chosen.label);
  });
  const refineField = byId('refine-input');
  refineField.addEventListener('input', () => setLine('refine-note', ''));
  refineField.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    const asked = refineField.value.trim();
    if (codePointLength(asked) > instructionLimit()) {
      setLine('refine-note', instructionTooLong(instructionLimit()));
      byId('refine-note').scrollIntoView({ block: 'nearest' });
      return;
    }
    if (refine(asked, asked)) refineField.value = '';
  });
  // Ctrl+L goes to the instruction line from anywhere in the workspace.
  const focusRefine = (event) => {
    if (!el.workspace.isConnected) return document.removeEventListener('keydown', focusRefine);
    if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'l' || event.altKey) return;
    event.preventDefault();
    if (!refineField.disabled) refineField.focus();
  };
  document.addEventListener('keydown', focusRefine);
  const stepVersion = (step) => {
    if (!model.showVersion(ws.versions.at + step)) return;
    el.output.value = ws.output;
    drawUndo(false);
    setOutputError('');
    setSuccess('');
    drawOutput();
  };
  byId('version-prev').addEventListener('click', () => stepVersion(-1));
  byId('version-next').addEventListener('click', () => stepVersion(1));
  el.output.addEventListener('input', () => {
    ws.undoText = null;
    drawUndo(false);
    model.update({ output: el.output.value });
    setOutputError('');
    setSuccess('');
    refreshOutputButtons();
  });
  el.output.addEventListener('keydown', (event) => {
    const undoKey = (event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'z';
    if (!undoKey || ws.undoText === null) return;
    event.preventDefault();
    undoReset();
  });
  el.copy.addEventListener('click', () => copyToClipboard(el.output.value));
  const undoReset = () => {
    if (!model.undoReset()) return;
    el.output.value = ws.output;
    drawUndo(false);
    refreshOutputButtons();
    el.output.focus();
  };
  el.reset.addEventListener('click', () => {
    model.reset();
    el.output.value = ws.output;
    setOutputError('');
    setSuccess('');
    drawUndo(true);
    refreshOutputButtons();
  });
  el.undo.addEventListener('click', () => undoReset());
  const targetGroup = byId('target-list');
  targetGroup.addEventListener('click', (event) => {
    if (event.target.closest('.info-badge')) return;
    const row = event.target.closest('.target-row');
    if (!row) return;
    chooseTarget(row.dataset.target);
    targetGroup.querySelector('.target-row[tabindex="0"]')?.focus();
  });
  targetGroup.addEventListener('keydown', (event) => {
    const ids = targetList().map((t) => t.id);
    const moved = event.key === 'Enter' || event.key === ' ' ? ws.target : movedChoice(event.key, ids, ws.target);
    if (moved === '') return;
    event.preventDefault();
    chooseTarget(moved);
    targetGroup.querySelector('.target-row[tabindex="0"]')?.focus();
  });
  const toneGroup = byId('tone-picker');
  toneGroup.addEventListener('click', (event) => {
    const button = event.target.closest('.tone-btn');
    if (!button) return;
    chooseTone(button.dataset.tone);
    toneGroup.querySelector('.tone-btn[tabindex="0"]')?.focus();
  });
  toneGroup.addEventListener('keydown', (event) => {
    const moved = movedChoice(event.key, toneList().map((t) => t.id), ws.tone);
    if (moved === '') return;
    event.preventDefault();
    chooseTone(moved);
    toneGroup.querySelector('.tone-btn[tabindex="0"]')?.focus();
  });

  // ---- first drawing ----
  el.workspace.classList.add('compact');
  startProviderPoller({
    check: () => api.checkActiveProvider(),
    onStatus: (status) => {
      state.status = status;
      providerChecked = true;
      if (!model.busy) refreshGenerate();
      drawStatus();
      followStatus();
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
  drawBusy();
  if (ws.saveError !== '') setInputError(ws.saveError);
  const awayNotice = model.takeAwayNotice();
  if (awayNotice === AWAY_COPY_FAILED) setOutputError(awayNotice);
  else if (awayNotice !== '') setSuccess(awayNotice);
  mountUpdateControl(byId('app-plan-version-slot'), {
    appVersion: appVersion(),
    planMeta: byId('app-plan-meta'),
    failureLine: byId('update-failure'),
    onUpdateInfo: (info) => {
      state.updateRequired = Boolean(info?.mandatory);
      state.latestVersion = info?.latestVersion ?? '';
      refreshGenerate();
      drawHint();
    },
  });
  el.input.focus();
}
