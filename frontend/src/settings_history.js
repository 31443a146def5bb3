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
// How long a deleted draft's Undo button stays; Ctrl+Z brings back the last
// deleted draft for as long as the view is open.
const UNDO_MS = 10000;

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
    // Deleted drafts, the last one last: { entry, match, row, timer }. A
    // deleted row keeps its place and height, so nothing moves under the
    // pointer; Undo or Ctrl+Z puts the draft back there.
    deleted: [],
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

  const forgetDeleted = () => {
    for (const gone of view.deleted) clearTimeout(gone.timer);
    view.deleted = [];
  };

  // The row's place, holding "Draft deleted." and, for a while, Undo.
  const tombstone = (row, gone) => {
    const height = row.getBoundingClientRect().height;
    const stone = element('article', 'history-row history-deleted');
    stone.dataset.id = gone.entry.id;
    stone.style.minHeight = `${height}px`;
    stone.setAttribute('role', 'status');
    const undo = button('history-undo-row', 'Undo');
    undo.addEventListener('click', () => undoDelete(gone));
    stone.append(element('span', 'history-deleted-text', 'Draft deleted.'), undo);
    row.replaceWith(stone);
    gone.row = stone;
    gone.timer = setTimeout(() => {
      const hadFocus = undo === document.activeElement;
      undo.remove();
      stone.querySelector('.history-deleted-text').textContent = 'Draft deleted. Ctrl+Z brings it back.';
      if (hadFocus) byId('history-search')?.focus();
    }, UNDO_MS);
    undo.focus();
  };

  const undoDelete = async (gone = view.deleted.at(-1)) => {
    if (!gone || !view.deleted.includes(gone)) return;
    view.deleted = view.deleted.filter((g) => g !== gone);
    clearTimeout(gone.timer);
    try {
      await ctx.api.restoreHistoryDraft(gone.entry);
    } catch (failure) {
      view.deleted.push(gone);
      return ctx.setError(plainMessage(failure, 'Could not bring the draft back.'));
    }
    ctx.setError('');
    if (!shown() || !gone.row?.isConnected) return refresh();
    const row = rowElement(gone.match, labels(gone.match));
    gone.row.replaceWith(row);
    view.rows.splice(Math.min(gone.index, view.rows.length), 0, gone.match);
    view.anyDrafts = true;
    byId('history-clear').disabled = false;
    byId('history-count').textContent = countText(view.rows.length, filter(), HISTORY_LIMIT);
    row.querySelector('.history-delete')?.focus();
  };

  const remove = async (match) => {
    let entry;
    try {
      entry = await ctx.api.deleteHistoryDraft(match.id);
    } catch (failure) {
      return ctx.setError(plainMessage(failure, 'Could not delete the draft.'));
    }
    ctx.setError('');
    const index = view.rows.indexOf(match);
    view.rows = view.rows.filter((m) => m !== match);
    if (!shown()) return;
    const row = byId('history-list').querySelector(`.history-row[data-id="${CSS.escape(match.id)}"]`);
    const gone = { entry, match, index, row: null, timer: null };
    view.deleted.push(gone);
    byId('history-count').textContent = countText(view.rows.length, filter(), HISTORY_LIMIT);
    if (row) tombstone(row, gone);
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
    forgetDeleted();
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
    // Ctrl+Z brings back the last deleted draft, except where it undoes typing.
    const onKey = (event) => {
      if (!shown()) return document.removeEventListener('keydown', onKey);
      const undoKey = (event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'z';
      if (!undoKey || event.target.closest?.('input, textarea, [contenteditable]')) return;
      if (view.deleted.length === 0) return;
      event.preventDefault();
      undoDelete();
    };
    document.addEventListener('keydown', onKey);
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
