// Shown instead of a blank window when the configuration cannot be read at
// start-up: the reason, where config.json lives, what the user can do, Retry.
import { call } from './bridge.js';
import { byId, headerMarkup, setMarkup } from './dom.js';
import { escapeHtml, plainMessage } from './text.js';

const FALLBACK = 'The settings file could not be read.';
const UNKNOWN_PATH = 'config.json in the Tessaly Rillo data folder (normally ~/.config/tessaly-rillo)';

async function configPath() {
  try {
    const path = await call('GetConfigPath');
    return typeof path === 'string' && path.trim() !== '' ? path : UNKNOWN_PATH;
  } catch {
    return UNKNOWN_PATH;
  }
}

async function configAdviceMarkup() {
  const path = await configPath();
  return `
        <div class="field">
          <label class="field-label" for="startup-config-path">Settings file</label>
          <input class="field-input mono" id="startup-config-path" type="text" readonly value="${escapeHtml(path)}" />
        </div>
        <div class="startup-advice">
          <p class="view-copy">What you can do:</p>
          <ul class="plain-list">
            <li>Repair the file in a text editor: it must be valid JSON.</li>
            <li>Or move it away or delete it: Tessaly Rillo then starts with fresh settings, and you set up your personas and API keys again. Fingerprint files in the personas folder stay.</li>
          </ul>
        </div>`;
}

// `configFailed`: the configuration itself could not be read (the user gets
// the file's path and what to do); otherwise the first screen failed to load.
export async function buildStartupError(mount, { failure, configFailed, onRetry }) {
  const title = configFailed ? 'Your settings could not be read' : 'Tessaly Rillo could not start';
  const copy = configFailed
    ? 'Tessaly Rillo stops here so that nothing overwrites your settings file.'
    : 'The first screen could not load its data.';
  const fallback = configFailed ? FALLBACK : 'Something went wrong while starting.';
  const advice = configFailed ? await configAdviceMarkup() : '';
  setMarkup(
    mount,
    `${headerMarkup()}
    <main class="screen-body">
      <section class="card startup-error" id="startup-error" aria-labelledby="startup-error-title">
        <div class="view-head">
          <h1 class="view-title" id="startup-error-title">${title}</h1>
          <p class="view-copy">${copy}</p>
        </div>
        <p class="message-error" id="startup-error-message">${escapeHtml(plainMessage(failure, fallback))}</p>
        ${advice}
        <footer class="view-footer">
          <span></span>
          <button type="button" class="btn btn-primary" id="startup-retry">Retry</button>
        </footer>
      </section>
    </main>`,
  );
  byId('startup-retry').addEventListener('click', (event) => {
    event.currentTarget.disabled = true;
    onRetry();
  });
}
