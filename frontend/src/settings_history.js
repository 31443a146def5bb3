// Settings view "Draft history": the recorded drafts, newest first, found as
// the user types and narrowed by target, persona and tone. Each row can be
// copied, deleted (with Undo for a few seconds), kept past the 30-day
// clean-up and opened in the workspace; what is shown, or everything, can be
// exported. Stored text is only ever set as text, never as markup.
import { backButton, byId, flashLabel, writeClipboard } from './dom.js';
import { askConfirm } from './dialog.js';
import { plainMessage } from './text.js';
import { searchLimits, targetList, toneList, unknownLabel } from './tables.js';
import {
  countText,
  filterIsEmpty,
  personaChoices,
  reuseFields,
  rowLabels,
  rowParts,
  searchFilter,
  searchLimitNote,
} from './history_view.js';

const HISTORY_LIMIT = 100;
// Results follow typing after this pause, not on every key.
const SEARCH_PAUSE_MS = 150;
// How long a deleted draft can be brought back.
const UNDO_MS = 6000;

const timeFormat = new Intl.DateTimeFormat(undefined, {
  month: 'short',
  day: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
});

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className, label, accessibleName) {
  const node = element('button', `btn btn-secondary btn-small ${className}`);
  node.type = 'button';
  node.append(element('span', 'btn-label', label));
  if (accessibleName) node.setAttribute('aria-label', accessibleName);
  return node;
}

// Text nodes and <mark> elements: the search's matches highlighted.
function fillMarked(node, plain, marked) {
  for (const part of rowParts(plain, marked)) {
    node.append(part.marked ? element('mark', 'history-mark', part.text) : document.createTextNode(part.text));
  }
}

function rowElement(match, labels) {
  const time = timeFormat.format(new Date(Number(match.createdAt)));
  const row = element('article', 'history-row');
  row.dataset.id = match.id;
  row.setAttribute('aria-label', `${labels.target} draft, ${time}`);
  const head = element('div', 'history-head');
  head.append(element('span', 'history-meta', `${labels.target} · ${time}`));
  const actions = element('div', 'history-actions');
  // A toggle: its state is aria-pressed, and the badge says it in words.
  const keep = button('history-keep', 'Keep');
  keep.setAttribute('aria-pressed', String(Boolean(match.kept)));
  keep.title = 'Keep this draft past the 30-day clean-up';
  const badge = element('span', 'history-kept', 'Kept');
  badge.hidden = !match.kept;
  head.append(badge);
  actions.append(
    button('history-copy', 'Copy'),
    button('history-open', 'Open in workspace'),
    keep,
    button('history-delete', 'Delete'),
  );
  head.append(actions);
  const details = element(
    'p',
    'history-details',
    `Persona: ${labels.persona} · Tone: ${labels.tone} · Provider: ${labels.provider} · Model: ${labels.model}`,
  );
  const input = element('p', 'history-input');
  fillMarked(input, match.inputSnippet, match.inputMarked);
  const output = element('p', 'history-output');
  fillMarked(output, match.outputText, match.outputMarked);
  row.append(head, details, input, output);
  return row;
}

// A filter's choices, set as text (persona names are the user's own).
function fillOptions(select, all, items) {
  const chosen = select.value;
  select.replaceChildren(new Option(all, ''), ...items.map((item) => new Option(item.label, item.id)));
  select.value = items.some((item) => item.id === chosen) ? chosen : '';
}

function viewMarkup(ctx) {
  return `
    ${ctx.viewHead('Draft history', 'Your last 30 days of generated drafts. Stored locally on this computer.')}
    <div class="history-tools" role="search">
      <input type="search" id="history-search" class="field-input history-search" placeholder="Search drafts"
        aria-label="Search drafts" autocomplete="off" spellcheck="false" />
      <select id="history-filter-target" class="field-select history-filter" aria-label="Filter by target"></select>
      <select id="history-filter-persona" class="field-select history-filter" aria-label="Filter by persona"></select>
      <select id="history-filter-tone" class="field-select history-filter" aria-label="Filter by tone"></select>
    </div>
    <p class="message-hint history-search-note" id="history-search-note" aria-live="polite" hidden></p>
    <p class="message-hint history-count" id="history-count" aria-live="polite"></p>
    <div class="scroll-area history-list" id="history-list"><p class="message-hint">Loading…</p></div>
    <div class="history-undo" id="history-undo" role="status" hidden>
      <span id="history-undo-text">Draft deleted.</span>
      <button type="button" class="btn btn-secondary btn-small" id="history-undo-btn">Undo</button>
    </div>
    ${ctx.errorLineMarkup()}
    <footer class="view-footer">
      ${backButton('history-back')}
      <div class="history-export">
        <select id="history-export-scope" class="field-select" aria-label="Drafts to export">
          <option value="all">All drafts</option>
          <option value="shown">Drafts shown</option>
        </select>
        <select id="history-export-format" class="field-select" aria-label="Export format">
          <option value="markdown">Markdown</option>
          <option value="json">JSON</option>
        </select>
        <button type="button" class="btn btn-secondary" id="history-export">Export…</button>
      </div>
      <button type="button" class="btn btn-secondary" id="history-clear" disabled>Clear history</button>
    </footer>`;
}

// One drawing of the view and everything it remembers while shown.
function createHistoryView(ctx) {
  const view = {
    rows: [],
    personas: [],
    anyDrafts: false,
    searchTimer: null,
    undo: null, // { entry, timer }
    asked: 0, // the newest search asked for; older answers are dropped
  };
  const shown = () => ctx.state.view === 'history' && byId('history-list');

  const filter = () =>
    searchFilter({
      text: byId('history-search').value,
      targetId: byId('history-filter-target').value,
      toneId: byId('history-filter-tone').value,
      personaId: byId('history-filter-persona').value,
    });

  const labels = (match) =>
    rowLabels(match, {
      tables: { targets: targetList(), tones: toneList(), unknown: unknownLabel() },
      providers: ctx.state.providers,
      personas: view.personas,
    });

  const draw = (current) => {
    const list = byId('history-list');
    const note = byId('history-search-note');
    note.textContent = searchLimitNote(current.text, searchLimits());
    note.hidden = note.textContent === '';
    byId('history-clear').disabled = !view.anyDrafts;
    byId('history-count').textContent = view.anyDrafts ? countText(view.rows.length, current, HISTORY_LIMIT) : '';
    if (view.rows.length === 0) {
      const text = view.anyDrafts ? 'No drafts match these words and filters.' : 'No drafts yet. Generated drafts will appear here.';
      list.replaceChildren(element('p', 'message-hint history-empty', text));
      return;
    }
    list.replaceChildren(...view.rows.map((match) => rowElement(match, labels(match))));
  };

  const refresh = async () => {
    const current = filter();
    const asked = ++view.asked;
    let rows;
    try {
      rows = await ctx.api.searchHistory(current, HISTORY_LIMIT);
    } catch {
      if (shown() && asked === view.asked) {
        byId('history-list').replaceChildren(element('p', 'history-error', 'Could not load history.'));
      }
      return;
    }
    if (!shown() || asked !== view.asked) return;
    view.rows = Array.isArray(rows) ? rows : [];
    if (filterIsEmpty(current)) view.anyDrafts = view.rows.length > 0;
    else if (view.rows.length > 0) view.anyDrafts = true;
    draw(current);
  };

  const loadPersonas = async () => {
    const [current, seen] = await Promise.all([
      ctx.api.listPersonas().catch(() => []),
      ctx.api.listHistoryPersonas().catch(() => []),
    ]);
    if (!shown()) return;
    view.personas = personaChoices(current, seen);
    fillOptions(
      byId('history-filter-persona'),
      'All personas',
      view.personas.map((p) => ({ id: p.id, label: p.name })),
    );
  };

  const rowOf = (target) => {
    const row = target.closest('.history-row');
    return row ? view.rows.find((m) => m.id === row.dataset.id) : undefined;
  };

  const hideUndo = () => {
    if (!view.undo) return;
    clearTimeout(view.undo.timer);
    view.undo = null;
    const bar = byId('history-undo');
    if (!bar) return;
    const hadFocus = bar.contains(document.activeElement);
    bar.hidden = true;
    if (hadFocus) byId('history-search').focus();
  };

  const offerUndo = (entry) => {
    hideUndo();
    view.undo = { entry, timer: setTimeout(hideUndo, UNDO_MS) };
    byId('history-undo').hidden = false;
    byId('history-undo-btn').focus();
  };

  const undoDelete = async () => {
    const undo = view.undo;
    if (!undo) return;
    hideUndo();
    try {
      await ctx.api.restoreHistoryDraft(undo.entry);
    } catch (failure) {
      return ctx.setError(plainMessage(failure, 'Could not bring the draft back.'));
    }
    ctx.setError('');
    await refresh();
    byId('history-list')?.querySelector(`.history-row[data-id="${CSS.escape(undo.entry.id)}"] .history-delete`)?.focus();
  };

  const remove = async (match) => {
    let entry;
    try {
      entry = await ctx.api.deleteHistoryDraft(match.id);
    } catch (failure) {
      return ctx.setError(plainMessage(failure, 'Could not delete the draft.'));
    }
    ctx.setError('');
    view.rows = view.rows.filter((m) => m.id !== match.id);
    if (!shown()) return;
    draw(filter());
    offerUndo(entry);
    refresh();
  };

  const toggleKeep = async (match, keepButton) => {
    const keep = !match.kept;
    try {
      await ctx.api.keepHistoryDraft(match.id, keep);
    } catch (failure) {
      return ctx.setError(plainMessage(failure, 'Could not change the draft.'));
    }
    ctx.setError('');
    match.kept = keep;
    keepButton.setAttribute('aria-pressed', String(keep));
    const badge = keepButton.closest('.history-row')?.querySelector('.history-kept');
    if (badge) badge.hidden = !keep;
  };

  const openInWorkspace = async (match) => {
    const model = ctx.model;
    if (!model) return;
    if (model.busy) {
      return ctx.setError('A draft is being written. Open this one when it is done.');
    }
    const fields = reuseFields(match);
    // The persona it was written as, when it still exists.
    if (fields.personaId && view.personas.some((p) => p.id === fields.personaId)) {
      await ctx.api.setActivePersona(fields.personaId).catch(() => {});
    }
    if (!model.reuse(fields)) return;
    await model.flush();
    ctx.onBack();
  };

  const copy = async (match, copyButton) => {
    try {
      await writeClipboard(match.outputText);
    } catch {
      return; // a failed row copy shows nothing
    }
    flashLabel(copyButton.querySelector('.btn-label'), 'Copied', 'Copy');
  };

  const exportDrafts = async () => {
    const scope = byId('history-export-scope').value;
    const format = byId('history-export-format').value;
    const chosen = scope === 'shown' ? filter() : searchFilter({});
    let path;
    try {
      path = await ctx.api.exportHistory(chosen, format);
    } catch (failure) {
      return ctx.setError(plainMessage(failure, 'Could not export the drafts.'));
    }
    if (path) ctx.setNotice(`Exported to ${path}`);
  };

  const clearAll = async () => {
    const confirmed = await askConfirm({
      title: 'Clear draft history?',
      message: 'Every saved draft is removed from this computer. This cannot be undone.',
      action: 'Clear history',
      actionId: 'clear',
      safeFocus: true, // a stray Enter must not wipe the history
    });
    if (!confirmed) return;
    try {
      await ctx.api.clearHistory();
    } catch (failure) {
      return ctx.setError(plainMessage(failure, 'Could not clear history.'));
    }
    hideUndo();
    view.anyDrafts = false;
    refresh();
  };

  view.install = () => {
    fillOptions(byId('history-filter-target'), 'All targets', targetList());
    fillOptions(byId('history-filter-persona'), 'All personas', []);
    fillOptions(byId('history-filter-tone'), 'All tones', toneList());
    byId('history-back').addEventListener('click', () => ctx.show('hub'));
    byId('history-clear').addEventListener('click', clearAll);
    byId('history-export').addEventListener('click', exportDrafts);
    byId('history-undo-btn').addEventListener('click', undoDelete);
    // Escape empties a filled search box before it leaves the view.
    byId('history-search').addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || event.target.value === '') return;
      event.preventDefault();
      event.target.value = '';
      refresh();
    });
    byId('history-search').addEventListener('input', () => {
      clearTimeout(view.searchTimer);
      view.searchTimer = setTimeout(refresh, SEARCH_PAUSE_MS);
    });
    for (const id of ['history-filter-target', 'history-filter-persona', 'history-filter-tone']) {
      byId(id).addEventListener('change', () => refresh());
    }
    byId('history-list').addEventListener('click', (event) => {
      const action = event.target.closest('button');
      const match = action && rowOf(action);
      if (!match) return;
      if (action.classList.contains('history-copy')) copy(match, action);
      else if (action.classList.contains('history-open')) openInWorkspace(match);
      else if (action.classList.contains('history-keep')) toggleKeep(match, action);
      else if (action.classList.contains('history-delete')) remove(match);
    });
  };
  view.load = async () => {
    await loadPersonas();
    await refresh();
  };
  return view;
}

export function drawHistory(ctx) {
  ctx.card.innerHTML = viewMarkup(ctx);
  const view = createHistoryView(ctx);
  view.install();
  view.load();
}
