// Small DOM helpers shared by the screens.
import { escapeHtml } from './text.js';
import { icon } from './icons.js';

export function byId(id) {
  return document.getElementById(id);
}

// Replaces the whole content of an element with markup built from escaped parts.
export function setMarkup(element, markup) {
  element.innerHTML = markup;
}

export function on(id, type, handler) {
  const element = byId(id);
  if (element) element.addEventListener(type, handler);
  return element;
}

// Shows a message line, hidden while its text is empty.
export function setLine(id, text) {
  const element = byId(id);
  if (!element) return;
  element.textContent = text;
  element.hidden = text === '';
}

// The header every screen starts with: a drag strip and the centred wordmark.
export function headerMarkup(extra = '') {
  return `
    <header class="app-header">
      <div class="drag-strip" data-drag-region aria-hidden="true"></div>
      <img class="wordmark" src="./brand/logo-wordmark-rillo.png" alt="Tessaly Rillo" draggable="false" data-no-drag />
      ${extra}
    </header>`;
}

export function backButton(id) {
  return `<button type="button" class="btn btn-secondary" id="${id}">Back</button>`;
}

// The API-key field: a password input with a show/hide toggle inside it.
export function apiKeyFieldMarkup(id, value, placeholder = 'Paste your API key') {
  return `
    <div class="key-field">
      <input type="password" id="${id}" class="field-input" autocomplete="off" spellcheck="false"
        placeholder="${escapeHtml(placeholder)}" value="${escapeHtml(value)}" />
      <button type="button" class="btn-icon btn-ghost key-toggle" id="${id}-toggle"
        aria-label="Show API key" title="Show API key">${icon('eye', 16, 'icon-toggle')}</button>
    </div>`;
}

export function attachApiKeyToggle(id) {
  const input = byId(id);
  const toggle = byId(`${id}-toggle`);
  if (!input || !toggle) return;
  toggle.addEventListener('click', () => {
    const show = input.type === 'password';
    input.type = show ? 'text' : 'password';
    const label = show ? 'Hide API key' : 'Show API key';
    toggle.innerHTML = icon(show ? 'eye-off' : 'eye', 16, 'icon-toggle');
    toggle.setAttribute('aria-label', label);
    toggle.title = label;
  });
}

// Copies through a hidden text area, for web views whose async clipboard is
// missing or refuses writes outside a click.
function copyWithCommand(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:-1000px;left:-1000px;opacity:0;';
  const active = document.activeElement;
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } finally {
    area.remove();
    if (active instanceof HTMLElement) active.focus({ preventScroll: true });
  }
  return copied;
}

// Writes text to the system clipboard; rejects with the web view's failure.
export async function writeClipboard(text) {
  let failure = new Error('Clipboard is not available.');
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (err) {
      failure = err;
    }
  }
  if (!copyWithCommand(text)) throw failure;
}

// Shows `text` on a button label for 1.5 s, then its own label again; a new
// flash restarts the wait, so the label never sticks.
export function flashLabel(labelElement, text, original, ms = 1500) {
  clearTimeout(labelElement._flashTimer);
  labelElement.textContent = text;
  labelElement._flashTimer = setTimeout(() => {
    labelElement.textContent = original;
  }, ms);
}
