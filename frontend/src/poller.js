// The one provider status poller of the page. It outlives the workspace that
// started it and is replaced only when a workspace is built again.
import { failureKind, readableMessage } from './text.js';

export const POLL_INTERVAL_MS = 10000;
const OFFLINE = 'No internet connection';
const FALLBACK = 'Could not check provider status';

let current = null;

export function stopProviderPoller() {
  if (!current) return;
  clearInterval(current.timer);
  window.removeEventListener('online', current.onOnline);
  window.removeEventListener('offline', current.onOffline);
  current = null;
}

// Starts a new poller (stopping any earlier one); `check` calls the native
// provider check, `onStatus` receives { ok, detail, kind } after every check
// (`kind`: what failed, as the native side names it; "" when it says nothing).
export function startProviderPoller({ check, onStatus, intervalMs = POLL_INTERVAL_MS }) {
  stopProviderPoller();
  const offline = () => onStatus({ ok: false, detail: OFFLINE, kind: 'network' });
  const runCheck = async () => {
    if (navigator.onLine === false) {
      offline();
      return;
    }
    try {
      const status = await check();
      const kind = typeof status?.kind === 'string' ? status.kind : '';
      onStatus({ ok: Boolean(status?.ok), detail: readableMessage(status?.detail ?? '', FALLBACK), kind });
    } catch (failure) {
      onStatus({ ok: false, detail: readableMessage(failure, FALLBACK), kind: failureKind(failure) });
    }
  };
  const poller = { timer: setInterval(runCheck, intervalMs), onOnline: runCheck, onOffline: offline };
  window.addEventListener('online', poller.onOnline);
  window.addEventListener('offline', poller.onOffline);
  current = poller;
  runCheck();
}
