// Moving the window by its header: a press on a drag region asks the desktop
// program to start a window move. A shell without that operation simply
// ignores the request.
import { call } from './bridge.js';

// The wordmark lets the pointer through but is not a handle for moving.
function overNoDragElement(doc, event) {
  return [...doc.querySelectorAll('[data-no-drag]')].some((element) => {
    const r = element.getBoundingClientRect();
    return event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom;
  });
}

export function installDragRegion(doc) {
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (!(event.target instanceof Element) || !event.target.closest('[data-drag-region]')) return;
    if (overNoDragElement(doc, event)) return;
    event.preventDefault();
    call('BeginWindowDrag').catch(() => {});
  });
}
