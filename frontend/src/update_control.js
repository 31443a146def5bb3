// The version area of the workspace footer. It shows the page's version; the
// update offer and its download progress mount here too (onUpdateInfo and
// onStatus are the workspace's hooks for them).
import { escapeHtml } from './text.js';

export function mountUpdateControl(slot, { appVersion }) {
  slot.innerHTML = `<span class="version-label">v${escapeHtml(appVersion)}</span>`;
}
