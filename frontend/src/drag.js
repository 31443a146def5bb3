// Moving the window by its header: a press on a drag region asks the desktop
// program to start a window move. A shell without that operation simply
// ignores the request.
import { call } from './bridge.js';

export function installDragRegion(doc) {
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (!(event.target instanceof Element) || !event.target.closest('[data-drag-region]')) return;
    event.preventDefault();
    call('BeginWindowDrag').catch(() => {});
  });
}
