// Settings views for personas: the list (choose, add, delete) and the
// fingerprint editor of the active persona.
import { byId, backButton, setLine } from './dom.js';
import { askChoice, askConfirm } from './dialog.js';
import { codePointLength, escapeHtml, failureKind, firstCodePoints, isBlank, personaDisplayName, plainMessage } from './text.js';
import { personaNameLimit, personaSlots } from './tables.js';
import { LEARN_TITLE } from './learn_text.js';

function personaRowMarkup(persona, pendingDelete) {
  const name = escapeHtml(personaDisplayName(persona.name));
  const id = escapeHtml(persona.id);
  const badge = persona.ready ? '' : '<span class="badge">not customized</span>';
  const actions =
    pendingDelete === persona.id
      ? `<span class="confirm-text">Delete ${name}?</span>
         <button type="button" class="btn btn-primary btn-small" data-action="confirm">Confirm</button>
         <button type="button" class="btn btn-secondary btn-small" data-action="cancel-delete" data-escape>Cancel</button>`
      : `<button type="button" class="btn btn-secondary btn-small" data-action="edit">Edit</button>
         <button type="button" class="btn btn-secondary btn-small" data-action="delete">Delete</button>`;
  return `
    <div class="persona-row${persona.active ? ' is-active' : ''}" data-persona-id="${id}">
      <label class="persona-pick">
        <input type="radio" name="persona-active" value="${id}"${persona.active ? ' checked' : ''} />
        <span class="persona-row-name one-line">${name}</span>
        ${badge}
      </label>
      <div class="persona-actions">${actions}</div>
    </div>`;
}

function addAreaMarkup(state, count) {
  if (state.addOpen) {
    return `
      <div class="persona-add-form">
        <div class="field">
          <label class="field-label" for="new-persona-name">Persona name</label>
          <input class="field-input" id="new-persona-name" type="text" autocomplete="off" spellcheck="false" value="${escapeHtml(state.newName)}" />
        </div>
        <button type="button" class="btn btn-primary" id="persona-create">Create</button>
        <button type="button" class="btn btn-secondary" id="persona-add-cancel" data-escape>Cancel</button>
      </div>`;
  }
  if (count < personaSlots()) {
    return '<button type="button" class="btn btn-secondary persona-add" id="persona-add">Add persona</button>';
  }
  return '';
}

function listMarkup(state, personas) {
  const rows =
    personas.length === 0
      ? '<p class="message-hint">No personas yet. Add one below.</p>'
      : `<div class="persona-rows" role="radiogroup" aria-label="Active persona">${personas
          .map((p) => personaRowMarkup(p, state.pendingDelete))
          .join('')}</div>`;
  return `
    <p class="slot-count">${personas.length} of ${personaSlots()} slots used</p>
    ${rows}
    <div class="persona-add-area">${addAreaMarkup(state, personas.length)}</div>`;
}

export function drawPersonaList(ctx) {
  ctx.card.innerHTML = `
    ${ctx.viewHead('Communication fingerprint', 'Named voices for drafting — personal, client, team, or company.')}
    <div class="persona-list" id="persona-list-mount"><p class="message-hint">Loading personas…</p></div>
    ${ctx.errorLineMarkup()}
    <footer class="view-footer">${backButton('settings-back')}</footer>`;
  byId('settings-back').addEventListener('click', () => ctx.show('hub'));
  attachListHandlers(ctx);
  loadList(ctx);
}

// Every redraw loads the list again, so what is shown is the latest list.
async function loadList(ctx) {
  const mountEl = byId('persona-list-mount');
  let personas;
  try {
    personas = (await ctx.api.listPersonas()) ?? [];
  } catch (failure) {
    mountEl.innerHTML = '';
    ctx.setError(plainMessage(failure, 'Could not load personas.'));
    return;
  }
  ctx.lastPersonas = personas;
  mountEl.innerHTML = listMarkup(ctx.state, personas);
  const nameField = byId('new-persona-name');
  if (nameField) {
    nameField.addEventListener('input', () => {
      // The limit counts code points, which maxlength (UTF-16 units) cannot.
      const kept = firstCodePoints(nameField.value, personaNameLimit());
      if (kept !== nameField.value) nameField.value = kept;
      ctx.state.newName = kept;
      if (kept.trim() !== '') ctx.setError('');
    });
    nameField.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') createPersona(ctx);
    });
    if (ctx.state.focusNewName) nameField.focus();
  }
  ctx.state.focusNewName = false;
}

function redrawList(ctx) {
  if (ctx.state.view === 'persona-list') loadList(ctx);
}

function attachListHandlers(ctx) {
  const mountEl = byId('persona-list-mount');
  mountEl.addEventListener('change', (event) => {
    if (event.target.name === 'persona-active') chooseActive(ctx, event.target.value);
  });
  mountEl.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (!button) return;
    const id = button.closest('.persona-row')?.dataset.personaId;
    const actions = {
      edit: () => openEditor(ctx, id),
      delete: () => askDelete(ctx, id),
      confirm: () => confirmDelete(ctx, id),
      'cancel-delete': () => {
        ctx.state.pendingDelete = null;
        redrawList(ctx);
      },
    };
    if (button.dataset.action) return actions[button.dataset.action]?.();
    if (button.id === 'persona-add') openAddForm(ctx);
    if (button.id === 'persona-add-cancel') closeAddForm(ctx);
    if (button.id === 'persona-create') createPersona(ctx);
  });
}

async function chooseActive(ctx, id) {
  try {
    const config = await ctx.api.setActivePersona(id);
    ctx.state.config.activePersonaId = config?.activePersonaId;
    ctx.setError('');
  } catch (failure) {
    ctx.setError(plainMessage(failure, 'Could not set active persona.'));
  }
  redrawList(ctx);
}

function personaName(ctx, id) {
  return ctx.lastPersonas?.find((p) => p.id === id)?.name ?? '';
}

async function openEditor(ctx, id) {
  ctx.setError('');
  try {
    const config = await ctx.api.setActivePersona(id);
    ctx.state.config.activePersonaId = config?.activePersonaId;
    const state = await ctx.api.getPersonality();
    ctx.state.editorName = personaName(ctx, id);
    ctx.state.editorText = state?.content ?? '';
    ctx.state.editorSaved = ctx.state.editorText;
  } catch (failure) {
    ctx.setError(plainMessage(failure, 'Could not open persona editor.'));
    return;
  }
  ctx.show('persona-editor');
}

function askDelete(ctx, id) {
  ctx.state.pendingDelete = id;
  ctx.setError('');
  redrawList(ctx);
}

async function confirmDelete(ctx, id) {
  if (!ctx.lastPersonas?.some((p) => p.id === id)) return;
  ctx.setError('');
  try {
    const config = await ctx.api.deletePersona(id);
    ctx.state.config.activePersonaId = config?.activePersonaId;
    ctx.state.pendingDelete = null;
  } catch (failure) {
    ctx.setError(plainMessage(failure, 'Could not delete persona.'));
  }
  redrawList(ctx);
}

function openAddForm(ctx) {
  ctx.state.addOpen = true;
  ctx.state.newName = '';
  ctx.state.focusNewName = true;
  redrawList(ctx);
}

function closeAddForm(ctx) {
  ctx.state.addOpen = false;
  ctx.state.newName = '';
  ctx.setError('');
  redrawList(ctx);
}

async function createPersona(ctx) {
  const name = ctx.state.newName.trim();
  if (name === '') return ctx.setError('Persona name is required.');
  const limit = personaNameLimit();
  if (codePointLength(name) > limit) return ctx.setError(`Persona name must be at most ${limit} characters.`);
  ctx.setError('');
  let result;
  try {
    result = await ctx.api.createPersonaPrepared(name);
  } catch (failure) {
    return ctx.setError(plainMessage(failure, 'Could not create persona.'));
  }
  ctx.state.config.activePersonaId = result?.config?.activePersonaId;
  ctx.state.addOpen = false;
  ctx.state.newName = '';
  ctx.state.editorName = result?.state?.personaName ?? name;
  ctx.state.editorText = result?.state?.content ?? '';
  ctx.state.editorSaved = ctx.state.editorText;
  ctx.show('persona-editor');
}

// ---- fingerprint editor ----

const SAVED = 'Saved.';

function hasUnsavedChanges(state) {
  return state.editorText !== state.editorSaved;
}

export function drawPersonaEditor(ctx) {
  const { state } = ctx;
  ctx.card.innerHTML = `
    ${ctx.viewHead(personaDisplayName(state.editorName), 'Markdown fingerprint used when this persona is active.')}
    <div class="button-row">
      <button type="button" class="btn btn-secondary" id="settings-import-md">Import .md file</button>
      <button type="button" class="btn btn-secondary" id="settings-learn">${escapeHtml(LEARN_TITLE)}</button>
      <button type="button" class="btn btn-secondary" id="settings-create-default">Create default template</button>
    </div>
    <textarea class="text-area mono fingerprint-editor" id="personality-editor" spellcheck="false"
      aria-label="Communication fingerprint" aria-keyshortcuts="Control+S">${escapeHtml(state.editorText)}</textarea>
    ${ctx.errorLineMarkup()}
    <footer class="view-footer">
      ${backButton('settings-back')}
      <p class="message-success editor-saved" id="personality-saved" role="status" hidden></p>
      <button type="button" class="btn btn-primary" id="personality-save">Save</button>
    </footer>`;
  const editor = byId('personality-editor');
  editor.addEventListener('input', () => {
    state.editorText = editor.value;
    setLine('personality-saved', '');
  });
  editor.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 's') return;
    event.preventDefault();
    saveFingerprint(ctx, { stay: true });
  });
  byId('settings-back').addEventListener('click', () => leaveEditor(ctx));
  byId('settings-import-md').addEventListener('click', () => importFingerprint(ctx));
  byId('settings-learn').addEventListener('click', () => ctx.show('persona-learn'));
  byId('settings-create-default').addEventListener('click', () => fillTemplate(ctx));
  byId('personality-save').addEventListener('click', () => saveFingerprint(ctx));
}

// Back keeps unsaved edits only when the user says so.
async function leaveEditor(ctx) {
  if (!hasUnsavedChanges(ctx.state)) return ctx.show('persona-list');
  const choice = await askChoice({
    title: 'Save changes?',
    message: `The fingerprint of ${personaDisplayName(ctx.state.editorName)} has changes that are not saved.`,
    choices: [
      { id: 'save', label: 'Save', primary: true },
      { id: 'discard', label: 'Discard' },
      { id: 'cancel', label: 'Cancel' },
    ],
    cancelId: 'cancel',
  });
  if (choice === 'save') return saveFingerprint(ctx, { then: () => ctx.show('persona-list') });
  if (choice === 'discard') {
    ctx.state.editorText = ctx.state.editorSaved;
    ctx.setError('');
    ctx.show('persona-list');
  }
}

function showEditorText(ctx, text) {
  ctx.state.editorText = text;
  const editor = byId('personality-editor');
  if (editor) editor.value = text;
  setLine('personality-saved', '');
  ctx.setError('');
}

// Import reads and stores the file in one step, so what it shows is saved.
async function importFingerprint(ctx) {
  let text;
  try {
    text = (await ctx.api.importPersonality()) ?? '';
  } catch (failure) {
    if (failureKind(failure) === 'canceled') return; // closing the file dialog is no event
    return ctx.setError(plainMessage(failure, 'Could not import communication fingerprint file.'));
  }
  ctx.state.editorSaved = text;
  showEditorText(ctx, text);
}

// The template only fills the editor; Save is what writes it.
async function fillTemplate(ctx) {
  let template;
  try {
    template = (await ctx.api.getDefaultPersonality()) ?? '';
  } catch (failure) {
    return ctx.setError(plainMessage(failure, 'Could not create default template.'));
  }
  const current = ctx.state.editorText;
  if (!isBlank(current) && current !== template) {
    const confirmed = await askConfirm({
      title: 'Replace the fingerprint text?',
      message: 'The editor will show the default template instead of its text. Nothing is saved until you choose Save.',
      action: 'Replace',
      actionId: 'replace',
    });
    if (!confirmed) return;
  }
  showEditorText(ctx, template);
}

// Saves the editor's text. By default a ready fingerprint returns to the
// workspace; `stay` keeps the editor open (Ctrl+S), `then` goes elsewhere.
async function saveFingerprint(ctx, { stay = false, then = null } = {}) {
  const text = ctx.state.editorText.trim();
  if (isBlank(text)) return ctx.setError('Communication fingerprint cannot be empty.');
  let state;
  try {
    await ctx.api.savePersonality(text);
    state = await ctx.api.getPersonality();
  } catch (failure) {
    return ctx.setError(plainMessage(failure, 'Could not save communication fingerprint.'));
  }
  ctx.state.editorSaved = ctx.state.editorText;
  if (!state?.ready) return ctx.setNotice('Saved — edit the template placeholders, then save again.');
  ctx.setError('');
  if (then) return then();
  if (stay) return setLine('personality-saved', SAVED);
  ctx.onBack();
}

// ---- learning the fingerprint from the user's messages ----

// The proposal is set against what the editor shows; Keep saves it, and the
// editor then shows it as saved. The view's module is loaded when it first opens.
export async function drawPersonaLearn(ctx) {
  const { drawLearnView, learnModelFor } = await import('./learn_view.js');
  const { state } = ctx;
  if (state.view !== 'persona-learn') return; // left while it loaded
  ctx.card.innerHTML = `
    ${ctx.viewHead(LEARN_TITLE, `A fingerprint for ${personaDisplayName(state.editorName)}, written from messages you sent. Your messages are never saved.`)}
    <div class="learn-mount" id="persona-learn-mount"></div>
    ${ctx.errorLineMarkup()}`;
  drawLearnView(byId('persona-learn-mount'), {
    api: ctx.api,
    // the editor's persona is the active one
    model: learnModelFor(state.config?.activePersonaId),
    current: state.editorText,
    onKept: (text) => {
      state.editorText = text;
      state.editorSaved = text;
      ctx.show('persona-editor');
      setLine('personality-saved', SAVED);
    },
    onClose: () => ctx.show('persona-editor'),
  });
}
