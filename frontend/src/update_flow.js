// What the update control does, without the DOM: the offer an UpdateInfo makes,
// the check at mount, and one update run from the click to its failure (on
// success the desktop program quits and restarts; the page plays no part).
// The control (update_control.js) draws; these functions decide.
import { failureText } from './bridge.js';
import { progressText, sizeSuffix, updateFailureText } from './text.js';

export const PROGRESS_EVENT = 'update:progress';
export const ERROR_EVENT = 'update:error';

// The button an UpdateInfo offers, or null when it offers none. Programs that
// a package manager installed are updated by it: a note, no download.
export function updateOffer(info) {
  if (!info || (!info.available && !info.mandatory)) return null;
  const mandatory = Boolean(info.mandatory);
  if (info.packageManaged) {
    const text = `Version ${info.latestVersion ?? ''} is available — update it with your package manager.`;
    return { mandatory, download: false, tooltip: text, label: text };
  }
  const what = `v${info.latestVersion ?? ''}${sizeSuffix(Number(info.downloadSize) || 0)}`;
  return {
    mandatory,
    download: true,
    tooltip: `Download ${what}`,
    label: mandatory ? `Update required — download ${what}` : `Download update ${what}`,
  };
}

// One "update:progress" payload as the button shows it.
export function progressView(progress) {
  const text = progressText(progress?.phase, Number(progress?.percent));
  const message = typeof progress?.message === 'string' ? progress.message : '';
  return { text, tooltip: message === '' ? text : message };
}

// The check at mount: hands the answer to onUpdateInfo and returns the offer
// (null when there is none or the check failed; a failure only warns).
export async function checkForUpdate({ call, onUpdateInfo, warn = console.warn }) {
  let info;
  try {
    info = await call('CheckForUpdate');
  } catch (failure) {
    warn(`[update] check failed: ${failureText(failure)}`);
    return null;
  }
  onUpdateInfo?.(info);
  return updateOffer(info);
}

// Drives one update run. `view` draws: busy(), progress({text, tooltip}),
// and failed(text), which puts the button back and says what went wrong.
// Returns start(), which does nothing while a run is in flight.
export function updateRun({ call, eventsOn, eventsOff, view }) {
  let running = false;

  const show = (progress) => view.progress(progressView(progress));
  const fail = (text) => {
    eventsOff(PROGRESS_EVENT);
    eventsOff(ERROR_EVENT);
    running = false;
    view.failed(updateFailureText(text));
  };

  return async function start() {
    if (running) return;
    running = true;
    view.busy();
    show({ phase: 'checking', percent: 0, message: 'Checking for update…' });
    eventsOn(PROGRESS_EVENT, (progress) => {
      if (running) show(progress);
    });
    eventsOn(ERROR_EVENT, (message) => {
      if (running) fail(failureText(message));
    });
    try {
      await call('StartUpdate');
    } catch (failure) {
      if (running) fail(failureText(failure));
    }
  };
}
