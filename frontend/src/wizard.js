// The six-step set-up tour: welcome, fingerprint, provider, and the three
// workspace columns. Runs at first start and again from Settings → Help.
import { apiKeyFieldMarkup, attachApiKeyToggle, backButton, byId, headerMarkup, setLine, setMarkup } from './dom.js';
import { escapeHtml, isBlank, modelForProvider, plainMessage, savedProviderSettings } from './text.js';
import { CUSTOM_PROVIDER, modelOptions, providerOptions } from './settings_ai.js';
import { IMPORT_CANCELED } from './settings_personas.js';
import { workspacePictureMarkup } from './workspace_picture.js';
import { LEARN_TITLE, drawLearnView, learnModelFor } from './learn_view.js';

const STEPS = 6;

const STEP_TEXT = {
  1: {
    eyebrow: 'Welcome',
    title: 'Write in your voice',
    copy: [
      'Tessaly Rillo helps you draft emails and social posts that sound like you.',
      'It uses your communication fingerprint as a system prompt for the AI to turn your notes into polished, ready-to-send text.',
    ],
  },
  2: {
    eyebrow: 'Step 2 of 6',
    title: 'Communication fingerprint',
    copy: [
      'Import a markdown file, learn it from messages you wrote, or start from a default template you can edit later in Settings.',
      'Add more named personas there — personal, client, team, or company — and switch between them from the main screen.',
    ],
  },
  3: {
    eyebrow: 'Step 3 of 6',
    title: 'Connect your AI provider',
    copy: [
      'Paste your API key. Everything stays on this machine — keys are stored locally and only sent to the provider you select.',
    ],
  },
  4: {
    eyebrow: 'Step 4 of 6',
    title: 'Pick your target',
    copy: [
      'The left column sets what you are writing — an email, social post, thread reply, or short message. Tessaly Rillo adjusts formatting and tone choice behind the scenes.',
    ],
  },
  5: {
    eyebrow: 'Step 5 of 6',
    title: 'Add your input',
    copy: [
      'Paste incoming content in the middle column; start a new line when you want to add additional instructions.',
      'Click Generate — your fingerprint sets tone even when you paste incoming only.',
    ],
  },
  6: {
    eyebrow: 'Step 6 of 6',
    title: 'Use the output',
    copy: [
      'The right column shows the finished draft, copied to your clipboard automatically. Edit it there if you want, copy again, or reset to the original AI response with the refresh icon.',
    ],
  },
};

const WELCOME_POINTS = [
  'Set up your communication fingerprint in a markdown file',
  'Choose what you are writing: email, post, thread reply, or message',
  'Generate, edit, and copy the result in seconds',
];

const PICTURE_FOCUS = { 4: 'target', 5: 'input', 6: 'output' };

function progressMarkup(step) {
  return Array.from({ length: STEPS }, (_, i) => {
    const n = i + 1;
    const done = n <= step ? ' is-done' : '';
    const current = n === step ? ' aria-current="step"' : '';
    return `<span class="progress-dot${done}" role="img" aria-label="Step ${n} of ${STEPS}"${current}></span>`;
  }).join('');
}

function stepContentMarkup(w) {
  const text = STEP_TEXT[w.step];
  const copy = text.copy.map((c) => `<p class="wizard-copy">${escapeHtml(c)}</p>`).join('');
  return `
    <p class="wizard-eyebrow">${escapeHtml(text.eyebrow)}</p>
    <h1 class="wizard-title">${escapeHtml(text.title)}</h1>
    <div class="wizard-copy-block">${copy}</div>
    ${stepBodyMarkup(w)}`;
}

// "Ready" only for a fingerprint the drafts can use; an untouched template
// lets the tour go on but says what is still to do.
function fingerprintStatusMarkup(w) {
  const line = (kind, text) => `<p class="${kind} wizard-status" id="wizard-personality-status">${text}</p>`;
  if (w.fingerprintReady) return line('message-success', 'Communication fingerprint ready.');
  if (w.fingerprintPresent) {
    return line(
      'message-notice',
      'Template saved — replace its placeholders in Settings → Communication fingerprint before drafting.',
    );
  }
  return line('message-hint', 'Choose one option to continue.');
}

function stepBodyMarkup(w) {
  if (w.step === 1) {
    return `<ul class="wizard-points">${WELCOME_POINTS.map((p) => `<li>${escapeHtml(p)}</li>`).join('')}</ul>`;
  }
  if (w.step === 2 && w.learning) return '<div class="learn-mount" id="wizard-learn-mount"></div>';
  if (w.step === 2) {
    return `
      <div class="button-row">
        <button type="button" class="btn btn-secondary" id="wizard-import-md">Import .md file</button>
        <button type="button" class="btn btn-secondary" id="wizard-learn">${escapeHtml(LEARN_TITLE)}</button>
        <button type="button" class="btn btn-secondary" id="wizard-create-default">Create default template</button>
      </div>
      ${fingerprintStatusMarkup(w)}`;
  }
  if (w.step === 3) {
    return `
      <div class="form-grid">
        <div class="field">
          <label class="field-label" for="wizard-provider">Provider</label>
          <select class="field-select" id="wizard-provider">${providerOptions(wizardProviders(w), w.provider)}</select>
          <p class="field-note" id="wizard-provider-hint">${escapeHtml(OWN_SERVER_HINT)}</p>
        </div>
        <div class="field">
          <label class="field-label" for="wizard-model">Model</label>
          <select class="field-select" id="wizard-model">${modelOptions(w.providers, w.provider, w.model)}</select>
        </div>
        <div class="field">
          <label class="field-label" for="wizard-api-key">API key</label>
          ${apiKeyFieldMarkup('wizard-api-key', w.apiKey)}
        </div>
      </div>`;
  }
  return workspacePictureMarkup(PICTURE_FOCUS[w.step]);
}

// A server of the user's own needs its address, which is set in Settings;
// the tour offers it only when it is already the active provider.
const OWN_SERVER_HINT = 'Using a local or company model? Set its address in Settings → AI model → Advanced.';

function wizardProviders(w) {
  return w.providers.filter((p) => p.id !== CUSTOM_PROVIDER || p.id === w.config.activeProvider);
}

function footerMarkup(w) {
  const back = w.step > 1 ? backButton('wizard-back') : '<span></span>';
  const hide =
    w.step === STEPS && w.mode === 'first-run'
      ? `<label class="check-label"><input type="checkbox" id="wizard-hide"${w.hideOnCompletion ? ' checked' : ''} /> Don't show this again</label>`
      : '';
  const primary =
    w.step === STEPS
      ? `<button type="button" class="btn btn-primary" id="wizard-finish">${w.mode === 'first-run' ? 'Get started' : 'Done'}</button>`
      : '<button type="button" class="btn btn-primary" id="wizard-next">Continue</button>';
  return `<div class="footer-start">${back}${hide}</div>${primary}`;
}

export async function buildWizard(mount, { mode, onComplete }) {
  const api = window.tessalyRillo;
  const [config, providers, personality] = await Promise.all([
    api.getConfig(),
    api.listProviders(),
    api.getPersonality(),
  ]);
  const saved = savedProviderSettings(config, config.activeProvider);
  const w = {
    mode,
    config,
    providers: providers ?? [],
    step: 1,
    fingerprintPresent: Boolean(personality?.exists),
    fingerprintReady: Boolean(personality?.exists && personality?.ready),
    provider: config.activeProvider,
    model: saved.model,
    apiKey: saved.apiKey,
    hideOnCompletion: true,
    learning: false, // the step shows "Learn from my messages"
    fingerprint: personality?.content ?? '',
    error: '',
  };

  setMarkup(
    mount,
    `${headerMarkup()}
    <main class="screen-body">
      <section class="card wizard-card" aria-label="Setup">
        <div class="wizard-progress" id="wizard-progress"></div>
        <div class="wizard-content" id="wizard-content"></div>
        <p class="message-error" id="wizard-error" role="alert" hidden></p>
        <footer class="view-footer" id="wizard-footer"></footer>
      </section>
    </main>`,
  );

  const setError = (text) => {
    w.error = text;
    setLine('wizard-error', text);
  };

  const draw = () => {
    byId('wizard-progress').innerHTML = progressMarkup(w.step);
    const content = byId('wizard-content');
    content.innerHTML = stepContentMarkup(w);
    content.scrollTop = 0;
    byId('wizard-footer').innerHTML = w.step === 2 && w.learning ? '' : footerMarkup(w);
    attachStepHandlers();
    if (w.step === 2 && w.learning) showLearn();
  };

  const showLearn = () =>
    drawLearnView(byId('wizard-learn-mount'), {
      api,
      model: learnModelFor(w.config?.activePersonaId),
      current: w.fingerprint,
      // Already saved: only the step's status is to be read again.
      onKept: async (text) => {
        w.learning = false;
        w.fingerprint = text;
        await storeFingerprint(async () => {});
        byId('wizard-learn')?.focus();
      },
      onClose: () => {
        w.learning = false;
        draw();
        byId('wizard-learn')?.focus();
      },
    });

  const storeFingerprint = async (operation, fallback) => {
    setError('');
    try {
      await operation();
    } catch (failure) {
      if (failure === IMPORT_CANCELED) return;
      return setError(plainMessage(failure, fallback));
    }
    w.fingerprintPresent = true;
    try {
      const state = await api.getPersonality();
      w.fingerprintReady = Boolean(state?.ready);
      w.fingerprint = state?.content ?? w.fingerprint;
    } catch {
      w.fingerprintReady = false;
    }
    draw();
  };

  const chooseProvider = (provider) => {
    w.provider = provider;
    w.model = modelForProvider(w.config, w.providers, provider);
    w.apiKey = savedProviderSettings(w.config, provider).apiKey;
    draw();
  };

  const saveProvider = async () => {
    const update = {
      activeProvider: w.provider,
      providers: { [w.provider]: { apiKey: w.apiKey.trim(), model: w.model } },
    };
    try {
      w.config = (await api.saveConfig(update)) ?? w.config;
      return true;
    } catch (failure) {
      setError(plainMessage(failure, 'Could not save provider settings.'));
      return false;
    }
  };

  const finish = async () => {
    try {
      if (w.mode === 'first-run' && w.hideOnCompletion) await api.saveConfig({ wizardCompleted: true });
    } catch (failure) {
      return setError(plainMessage(failure, 'Could not finish setup.'));
    }
    onComplete();
  };

  const next = async () => {
    setError('');
    if (w.step === 2 && !w.fingerprintPresent) {
      return setError('Import a communication fingerprint file or create the default template to continue.');
    }
    if (w.step === 3) {
      if (isBlank(w.apiKey) && w.provider !== CUSTOM_PROVIDER) {
        return setError('Add an API key for your selected provider.');
      }
      if (!(await saveProvider())) return;
    }
    if (w.step === STEPS) return finish();
    w.step += 1;
    draw();
  };

  function attachStepHandlers() {
    byId('wizard-next')?.addEventListener('click', next);
    byId('wizard-finish')?.addEventListener('click', next);
    byId('wizard-back')?.addEventListener('click', () => {
      setError('');
      w.step -= 1;
      draw();
    });
    byId('wizard-hide')?.addEventListener('change', (event) => (w.hideOnCompletion = event.target.checked));
    byId('wizard-import-md')?.addEventListener('click', () =>
      storeFingerprint(() => api.importPersonality(), 'Could not import communication fingerprint file.'),
    );
    byId('wizard-learn')?.addEventListener('click', () => {
      setError('');
      w.learning = true;
      draw();
    });
    byId('wizard-create-default')?.addEventListener('click', () =>
      storeFingerprint(() => api.createDefaultPersonality(), 'Could not create default template.'),
    );
    byId('wizard-provider')?.addEventListener('change', (event) => chooseProvider(event.target.value));
    byId('wizard-model')?.addEventListener('change', (event) => (w.model = event.target.value));
    byId('wizard-api-key')?.addEventListener('input', (event) => (w.apiKey = event.target.value));
    if (w.step === 3) attachApiKeyToggle('wizard-api-key');
  }

  draw();
}
