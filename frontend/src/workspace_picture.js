// A static miniature of the workspace for the wizard, with one column lit.
import { SHORTCUT_HINT, targetList } from './tables.js';
import { escapeHtml } from './text.js';

function panelClass(name, focus) {
  return `mini-panel mini-${name}${name === focus || focus === 'all' ? ' is-lit' : ''}`;
}

export function workspacePictureMarkup(focus) {
  const targets = targetList();
  const email = targets[0];
  const rows = targets.map(
    (t, i) => `
      <div class="mini-row${i === 0 ? ' is-selected' : ''}">
        <span class="mini-row-label">${escapeHtml(t.label)}</span>
        <span class="mini-row-desc">${escapeHtml(t.description)}</span>
      </div>`,
  ).join('');
  return `
    <div class="workspace-picture" aria-hidden="true">
      <div class="${panelClass('target', focus)}">
        <p class="mini-title">Target</p>
        <p class="mini-sub">What are you writing?</p>
        <div class="mini-rows">${rows}</div>
        <div class="mini-footer"><span class="mini-glyph">⚙</span></div>
      </div>
      <div class="${panelClass('input', focus)}">
        <p class="mini-title">Input</p>
        <p class="mini-sub">${escapeHtml(email.inputSubtitle)}</p>
        <div class="mini-box mini-placeholder">${escapeHtml(email.placeholder)}</div>
        <div class="mini-footer">
          <span class="mini-hint">${escapeHtml(SHORTCUT_HINT)}</span>
          <span class="mini-btn mini-primary">Generate</span>
        </div>
      </div>
      <div class="${panelClass('output', focus)}">
        <p class="mini-title">Output</p>
        <p class="mini-sub">Edit, copy, or reset to the original draft.</p>
        <div class="mini-box mini-filled">Generated text will appear here…</div>
        <div class="mini-footer">
          <span class="mini-glyph">↺</span>
          <span class="mini-btn">Copy</span>
        </div>
      </div>
    </div>`;
}
