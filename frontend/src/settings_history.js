// Settings view "Draft history": the recorded drafts, newest first.
import { backButton, byId, flashLabel, writeClipboard } from './dom.js';
import { askConfirm } from './dialog.js';
import { escapeHtml, plainMessage } from './text.js';

const HISTORY_LIMIT = 100;
const timeFormat = new Intl.DateTimeFormat(undefined, {
  month: 'short',
  day: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
});

function entryMarkup(entry, index) {
  const time = timeFormat.format(new Date(Number(entry.createdAt)));
  return `
    <article class="history-row" data-index="${index}">
      <div class="history-head">
        <span class="history-meta">${escapeHtml(entry.targetId)} · ${escapeHtml(time)}</span>
        <button type="button" class="btn btn-secondary btn-small history-copy"><span class="btn-label">Copy</span></button>
      </div>
      <p class="history-input">${escapeHtml(entry.inputSnippet)}</p>
      <p class="history-output">${escapeHtml(entry.outputText)}</p>
    </article>`;
}

async function loadHistory(ctx) {
  const list = byId('history-list');
  let entries;
  try {
    entries = await ctx.api.listHistory(HISTORY_LIMIT);
  } catch {
    if (ctx.state.view === 'history') list.innerHTML = '<p class="history-error">Could not load history.</p>';
    return;
  }
  if (ctx.state.view !== 'history') return;
  // Clearing is offered only when there is something to clear.
  byId('history-clear').disabled = !Array.isArray(entries) || entries.length === 0;
  if (!Array.isArray(entries) || entries.length === 0) {
    list.innerHTML = '<p class="message-hint history-empty">No drafts yet. Generated drafts will appear here.</p>';
    return;
  }
  list.innerHTML = entries.map(entryMarkup).join('');
  list.onclick = async (event) => {
    const button = event.target.closest('.history-copy');
    if (!button) return;
    const entry = entries[Number(button.closest('.history-row').dataset.index)];
    try {
      await writeClipboard(entry.outputText);
    } catch {
      return; // a failed row copy shows nothing
    }
    flashLabel(button.querySelector('.btn-label'), 'Copied', 'Copy');
  };
}

export function drawHistory(ctx) {
  ctx.card.innerHTML = `
    ${ctx.viewHead('Draft history', 'Your last 30 days of generated drafts. Stored locally on this computer.')}
    <div class="scroll-area history-list" id="history-list"><p class="message-hint">Loading…</p></div>
    ${ctx.errorLineMarkup()}
    <footer class="view-footer">
      ${backButton('history-back')}
      <button type="button" class="btn btn-secondary" id="history-clear" disabled>Clear history</button>
    </footer>`;
  byId('history-back').addEventListener('click', () => ctx.show('hub'));
  byId('history-clear').addEventListener('click', async () => {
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
    loadHistory(ctx);
  });
  loadHistory(ctx);
}
