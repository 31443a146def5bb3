// The version area of the workspace footer: the page's version, or, when a
// newer release exists, a compact download button that shows the download's
// progress, with a sentence and Retry beside it when a run fails. The
// decisions live in update_flow.js; this module draws them.
import '../styles/update_control.css';
import { call, eventsOff, eventsOn } from './bridge.js';
import { icon } from './icons.js';
import { escapeHtml } from './text.js';
import { checkForUpdate, updateRun } from './update_flow.js';

function buttonMarkup(offer) {
  const dot = offer.mandatory ? 'update-dot update-dot-required' : 'update-dot';
  return `
    <button type="button" class="btn btn-secondary update-btn" id="app-update-btn"
        aria-live="polite" aria-label="${escapeHtml(offer.label)}">
      <span class="update-slot">
        <span class="update-icon">${icon('download', 14, 'icon-download')}</span>
        <span class="update-progress" hidden></span>
      </span>
      <span class="${dot}" aria-hidden="true"></span>
      <span class="tooltip update-tooltip" aria-hidden="true">${escapeHtml(offer.tooltip)}</span>
    </button>`;
}

// What the package manager updates: the sentence saying so, nothing to click.
function noteMarkup(offer, latestVersion) {
  const dot = offer.mandatory ? 'update-dot update-dot-required' : 'update-dot';
  return `
    <span class="btn btn-secondary update-btn update-note" id="app-update-note" tabindex="0"
        role="note" aria-label="${escapeHtml(offer.label)}">
      <span class="version-label">v${escapeHtml(latestVersion)}</span>
      <span class="${dot}" aria-hidden="true"></span>
      <span class="tooltip update-tooltip" aria-hidden="true">${escapeHtml(offer.tooltip)}</span>
    </span>`;
}

function failureMarkup(text) {
  return `
    <p class="message-error update-failure-text" id="update-failure-text" title="${escapeHtml(text)}">${escapeHtml(text)}</p>
    <button type="button" class="btn btn-secondary btn-small" id="update-retry">Retry</button>`;
}

function showButton(slot, planMeta, failureLine, offer, latestVersion) {
  if (!offer.download) {
    slot.innerHTML = noteMarkup(offer, latestVersion);
    planMeta?.classList.add('plan-meta-update');
    return;
  }
  slot.innerHTML = buttonMarkup(offer);
  planMeta?.classList.add('plan-meta-update');
  const button = slot.querySelector('#app-update-btn');
  const iconSlot = button.querySelector('.update-icon');
  const progress = button.querySelector('.update-progress');
  const tooltip = button.querySelector('.update-tooltip');
  const clearFailure = () => {
    failureLine.innerHTML = '';
    failureLine.hidden = true;
  };
  const view = {
    busy() {
      clearFailure();
      button.disabled = true;
      button.setAttribute('aria-busy', 'true');
    },
    progress({ text, tooltip: tip }) {
      progress.textContent = text;
      progress.hidden = false;
      iconSlot.hidden = true;
      tooltip.textContent = tip;
    },
    failed(text) {
      button.disabled = false;
      button.removeAttribute('aria-busy');
      progress.textContent = '';
      progress.hidden = true;
      iconSlot.hidden = false;
      tooltip.textContent = offer.tooltip;
      failureLine.innerHTML = failureMarkup(text);
      failureLine.hidden = false;
      failureLine.querySelector('#update-retry').addEventListener('click', () => start());
    },
  };
  const start = updateRun({ call, eventsOn, eventsOff, view });
  button.addEventListener('click', () => start());
}

// Mounts the control into `slot` (inside `planMeta`, the version area whose
// layout it switches; `failureLine` holds the sentence after a failed run) and
// checks for an update once.
export function mountUpdateControl(slot, { appVersion, planMeta, failureLine, onUpdateInfo }) {
  slot.innerHTML = `<span class="version-label">v${escapeHtml(appVersion)}</span>`;
  let latestVersion = '';
  const remember = (info) => {
    latestVersion = info?.latestVersion ?? '';
    onUpdateInfo?.(info);
  };
  checkForUpdate({ call, onUpdateInfo: remember }).then((offer) => {
    if (offer && slot.isConnected) showButton(slot, planMeta, failureLine, offer, latestVersion);
  });
}
