// "Learn from my messages": the user's own messages in (pasted, or chosen
// files), what we noticed, the sentence saying what goes where, the
// provider's proposal, then its review beside the current fingerprint with
// Keep and Discard. Drawn inside the wizard's fingerprint step and in the
// fingerprint editor. What the user entered lives in a model of the page, so
// leaving the view and coming back finds it again; nothing of it is saved.
import { byId } from './dom.js';
import { escapeHtml, isBlank, modelForProvider, plainMessage } from './text.js';
import { diffCounts, lineDiff, needsOwnAddress, sendSentence } from './learn_text.js';

export { LEARN_TITLE } from './learn_text.js';
const READ_FALLBACK = 'Could not read your messages.';
const LEARN_FALLBACK = 'Could not write a fingerprint from your messages.';
const KEEP_FALLBACK = 'Could not save communication fingerprint.';

// The view's state for the life of the page.
export function createLearnModel() {
  return {
    pasted: '',
    files: [], // [{ path, name }] from the open dialog
    ownAddress: '',
    phase: 'input', // input | reading | measured | learning | review
    measured: null, // { messages, otherSenders, noticed, capNote, sendBytes }
    sendLine: '',
    error: '',
    retry: null, // 'read' | 'learn' | 'keep': what Retry runs again
    current: '', // the fingerprint the proposal is set against
    proposal: '',
    original: '', // the proposal as the provider wrote it
    habits: null, // what was measured of the messages, kept with the fingerprint on Keep
    redraw: null, // draws the view shown now: a call ending after a return shows there
  };
}

// One model per persona: a proposal written for one persona must never be
// reviewed, and kept, as another's fingerprint.
const learnModels = new Map();

export function learnModelFor(personaId) {
  const key = personaId ?? '';
  if (!learnModels.has(key)) learnModels.set(key, createLearnModel());
  return learnModels.get(key);
}

// Entering something new makes the last reading stale.
function samplesChanged(model) {
  model.measured = null;
  model.sendLine = '';
  model.error = '';
  model.retry = null;
  if (model.phase === 'measured') model.phase = 'input';
}

function filesMarkup(model) {
  if (model.files.length === 0) return '';
  const rows = model.files
    .map(
      (f, i) => `
      <li class="learn-file">
        <span class="one-line">${escapeHtml(f.name)}</span>
        <button type="button" class="btn btn-secondary btn-small" data-remove-file="${i}"
          aria-label="Remove ${escapeHtml(f.name)}">Remove</button>
      </li>`,
    )
    .join('');
  return `<ul class="learn-files" aria-label="Chosen files">${rows}</ul>`;
}

function ownAddressMarkup(model) {
  if (!needsOwnAddress(model.files)) return '';
  return `
    <div class="field">
      <label class="field-label" for="learn-own-address">Your email address</label>
      <input class="field-input" id="learn-own-address" type="email" autocomplete="email" spellcheck="false"
        value="${escapeHtml(model.ownAddress)}" aria-describedby="learn-own-address-note" />
      <p class="field-note" id="learn-own-address-note">Only mail sent from this address counts.</p>
    </div>`;
}

function noticedMarkup(model) {
  const m = model.measured;
  if (!m) return '';
  const items = (m.noticed ?? []).map((n) => `<li>${escapeHtml(n)}</li>`).join('');
  const cap = isBlank(m.capNote) ? '' : `<p class="message-notice" id="learn-cap-note">${escapeHtml(m.capNote)}</p>`;
  return `
    <section class="learn-noticed" aria-labelledby="learn-noticed-title">
      <h2 class="learn-subtitle" id="learn-noticed-title" tabindex="-1">What we noticed</h2>
      <ul class="learn-noticed-list" id="learn-noticed">${items}</ul>
      ${cap}
      <p class="message-hint" id="learn-send-line">${escapeHtml(model.sendLine)}</p>
    </section>`;
}

function inputMarkup(model) {
  const busy = model.phase === 'reading' || model.phase === 'learning';
  const disabled = busy ? ' disabled' : '';
  const measured = model.phase === 'measured' || model.phase === 'learning';
  const action = `
      <button type="button" class="btn btn-primary" id="learn-read"${disabled}${measured ? ' hidden' : ''}>Read messages</button>
      <button type="button" class="btn btn-primary" id="learn-write"${disabled}${measured ? '' : ' hidden'}>Write my fingerprint</button>`;
  const progress =
    model.phase === 'learning'
      ? 'Writing your fingerprint…'
      : model.phase === 'reading'
        ? 'Reading your messages…'
        : '';
  const retry = model.retry
    ? '<button type="button" class="btn btn-secondary" id="learn-retry">Retry</button>'
    : '';
  return `
    <div class="field">
      <label class="field-label" for="learn-paste">Paste messages you wrote</label>
      <textarea class="text-area learn-paste" id="learn-paste" spellcheck="false" aria-describedby="learn-paste-note"${disabled}>${escapeHtml(model.pasted)}</textarea>
      <p class="field-note" id="learn-paste-note">Put a line holding only --- between two messages. Or choose .txt, .md, .eml or .mbox files.</p>
    </div>
    <div class="button-row">
      <button type="button" class="btn btn-secondary" id="learn-choose"${disabled}>Choose files…</button>
    </div>
    ${filesMarkup(model)}
    ${ownAddressMarkup(model)}
    ${noticedMarkup(model)}
    <p class="message-hint learn-progress" id="learn-progress" role="status">${escapeHtml(progress)}</p>
    <p class="message-error" id="learn-error" role="alert"${model.error === '' ? ' hidden' : ''}>${escapeHtml(model.error)}</p>
    <div class="button-row learn-actions">
      <button type="button" class="btn btn-secondary" id="learn-back" data-escape>Back</button>
      ${retry}
      ${action}
    </div>`;
}

function diffPaneMarkup(id, title, lines, mark) {
  const rows = lines
    .map((d) => {
      const changed = d.kind === mark;
      const label = changed ? `<span class="visually-hidden">${mark === 'added' ? 'Added: ' : 'Removed: '}</span>` : '';
      return `<div class="diff-line${changed ? ` is-${mark}` : ''}">${label}${escapeHtml(d.text) || '&nbsp;'}</div>`;
    })
    .join('');
  const shown = rows === '' ? '<div class="diff-line diff-empty">None yet.</div>' : rows;
  return `
    <div class="learn-pane">
      <h3 class="learn-pane-title" id="${id}-title">${escapeHtml(title)}</h3>
      <div class="learn-diff mono" id="${id}" tabindex="0" role="region" aria-labelledby="${id}-title">${shown}</div>
    </div>`;
}

function diffPanesMarkup(model) {
  const diff = lineDiff(model.current, model.proposal);
  const { added, removed } = diffCounts(diff);
  const current = diff.filter((d) => d.kind !== 'added');
  const proposal = diff.filter((d) => d.kind !== 'removed');
  return `
    <p class="message-hint" id="learn-diff-summary">${added} ${added === 1 ? 'line' : 'lines'} added, ${removed} removed.</p>
    <div class="learn-panes">
      ${diffPaneMarkup('learn-current', 'Current fingerprint', current, 'removed')}
      ${diffPaneMarkup('learn-proposed', 'Proposed fingerprint', proposal, 'added')}
    </div>`;
}

function reviewMarkup(model) {
  return `
    <h2 class="learn-subtitle" id="learn-review-title" tabindex="-1">Review the proposed fingerprint</h2>
    <p class="message-hint">Nothing is saved until you choose Keep.</p>
    <div id="learn-diff-mount">${diffPanesMarkup(model)}</div>
    <div class="field">
      <label class="field-label" for="learn-proposal">Edit the proposal</label>
      <textarea class="text-area mono learn-proposal" id="learn-proposal" spellcheck="false">${escapeHtml(model.proposal)}</textarea>
    </div>
    <p class="message-error" id="learn-error" role="alert"${model.error === '' ? ' hidden' : ''}>${escapeHtml(model.error)}</p>
    <div class="button-row learn-actions">
      <button type="button" class="btn btn-secondary" id="learn-discard" data-escape>Discard</button>
      <button type="button" class="btn btn-primary" id="learn-keep">Keep</button>
    </div>`;
}

// Draws the view into `mount`. `current` is the fingerprint shown now;
// `onKept(text)` runs once the proposal is saved as the persona's fingerprint;
// `onClose()` leaves the view (Back, Escape).
export function drawLearnView(mount, { api, model, current, onKept, onClose }) {
  const root = document.createElement('div');
  root.className = 'learn-view';
  root.id = 'learn-view';
  mount.replaceChildren(root);
  // A call that ends while the view is left changes the model only; one that
  // ends after the user came back is drawn in the new view.
  const draw = (focusId) => {
    if (!root.isConnected) return;
    root.innerHTML = model.phase === 'review' ? reviewMarkup(model) : inputMarkup(model);
    if (focusId) byId(focusId)?.focus();
  };

  const setError = (text, retry) => {
    model.error = text;
    model.retry = retry;
  };

  const args = () => [model.pasted, model.files.map((f) => f.path), model.ownAddress.trim()];

  const read = async () => {
    if (isBlank(model.pasted) && model.files.length === 0) {
      setError('Paste messages you wrote or choose files.', null);
      return draw('learn-paste');
    }
    if (needsOwnAddress(model.files) && isBlank(model.ownAddress)) {
      setError('Give your email address: only mail you sent counts.', null);
      return draw('learn-own-address');
    }
    setError('', null);
    model.phase = 'reading';
    draw();
    try {
      const [measured, config, providers] = await Promise.all([
        api.readSamples(...args()),
        api.getConfig(),
        api.listProviders(),
      ]);
      const providerId = config?.activeProvider ?? '';
      model.measured = measured;
      model.sendLine = sendSentence({
        bytes: measured?.sendBytes ?? 0,
        providers,
        providerId,
        modelId: modelForProvider(config, providers, providerId),
      });
      model.phase = 'measured';
      model.redraw?.('learn-noticed-title');
    } catch (failure) {
      model.phase = 'input';
      setError(plainMessage(failure, READ_FALLBACK), 'read');
      model.redraw?.('learn-retry');
    }
  };

  const learn = async () => {
    setError('', null);
    model.phase = 'learning';
    draw();
    let learned;
    try {
      learned = await api.learnFingerprint(...args());
    } catch (failure) {
      model.phase = 'measured';
      setError(plainMessage(failure, LEARN_FALLBACK), 'learn');
      return model.redraw?.('learn-retry');
    }
    model.proposal = learned?.fingerprint ?? '';
    model.original = model.proposal;
    model.habits = learned?.habits ?? null;
    model.phase = 'review';
    model.redraw?.('learn-review-title');
  };

  const keep = async () => {
    const text = model.proposal.trim();
    if (isBlank(text)) {
      setError('Communication fingerprint cannot be empty.', null);
      return draw('learn-proposal');
    }
    try {
      // The habits go with the fingerprint, so that drafts can be checked against them.
      if (model.habits) await api.keepLearnedFingerprint(text, model.habits);
      else await api.savePersonality(text);
    } catch (failure) {
      setError(plainMessage(failure, KEEP_FALLBACK), null);
      return draw('learn-keep');
    }
    model.phase = 'measured';
    model.proposal = '';
    setError('', null);
    onKept(text);
  };

  const discard = () => {
    model.phase = 'measured';
    model.proposal = '';
    setError('', null);
    draw('learn-write');
  };

  const choose = async () => {
    let chosen;
    try {
      chosen = (await api.chooseSampleFiles()) ?? [];
    } catch (failure) {
      setError(plainMessage(failure, READ_FALLBACK), null);
      return draw('learn-choose');
    }
    if (chosen.length === 0) return; // closing the dialog is no event
    for (const file of chosen) {
      if (!model.files.some((f) => f.path === file.path)) model.files.push(file);
    }
    samplesChanged(model);
    draw(needsOwnAddress(model.files) && isBlank(model.ownAddress) ? 'learn-own-address' : 'learn-choose');
  };

  root.oninput = (event) => {
    const { id, value } = event.target;
    if (id === 'learn-paste' || id === 'learn-own-address') {
      if (id === 'learn-paste') model.pasted = value;
      else model.ownAddress = value;
      if (model.measured) {
        // Redrawn in place: the field being typed in keeps its caret.
        samplesChanged(model);
        byId('learn-noticed-title')?.closest('section')?.remove();
        byId('learn-read').hidden = false;
        byId('learn-write').hidden = true;
      }
    }
    if (id === 'learn-proposal') {
      model.proposal = value;
      byId('learn-diff-mount').innerHTML = diffPanesMarkup(model);
    }
  };

  root.onclick = (event) => {
    const button = event.target.closest('button');
    if (!button || button.disabled) return;
    if (button.dataset.removeFile !== undefined) {
      model.files.splice(Number(button.dataset.removeFile), 1);
      samplesChanged(model);
      return draw('learn-choose');
    }
    const actions = {
      'learn-choose': choose,
      'learn-read': read,
      'learn-write': learn,
      'learn-retry': () => ({ read, learn })[model.retry]?.(),
      'learn-keep': keep,
      'learn-discard': discard,
      'learn-back': () => onClose(),
    };
    actions[button.id]?.();
  };

  // Escape leaves the review for the samples, and the samples for the host.
  root.onkeydown = (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    if (model.phase === 'reading' || model.phase === 'learning') return;
    event.preventDefault();
    // An edited proposal is left only by a button: Escape must not lose it.
    if (model.phase === 'review') {
      if (model.proposal === model.original) discard();
    } else onClose();
  };

  // A call still under way shows its progress here, and its end too: the user
  // sees the answer already paid for instead of asking again.
  model.redraw = draw;
  // The proposal is set against what the host shows now.
  model.current = current ?? '';
  draw(model.phase === 'review' ? 'learn-review-title' : 'learn-paste');
}
