// The set-up tour: welcome, the AI model (a provider with its key, or a model
// server of one's own with its address), the communication fingerprint
// (learned from one's messages, started from the template, or imported) and
// how the workspace is used. Provider first: learning needs one. Runs at first
// start and again from Settings → Help.
import { apiKeyFieldMarkup, attachApiKeyToggle, backButton, byId, headerMarkup, setLine, setMarkup } from './dom.js';
import { escapeHtml, failureKind, isBlank, modelForProvider, plainMessage, savedProviderSettings } from './text.js';
import { CUSTOM_PROVIDER, modelOptions, providerOptions } from './provider_choice.js';
import { workspacePictureMarkup } from './workspace_picture.js';
import { LEARN_TITLE } from './learn_text.js';

const STEPS = 4;
const PROVIDER_STEP = 2;
const FINGERPRINT_STEP = 3;
// The address is tried this long after the user stops typing.
const LIST_PAUSE_MS = 500;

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
    eyebrow: `Step 2 of ${STEPS}`,
    title: 'Connect your AI model',
    copy: [
      'Choose a provider and paste your API key, or pick "Custom (OpenAI-compatible)" for a model server of your own. Keys are stored on this computer and only sent to the provider you choose.',
    ],
  },
  3: {
    eyebrow: `Step 3 of ${STEPS}`,
    title: 'Communication fingerprint',
    copy: [
      'Learn it from messages you wrote, start from a template you fill in, or import a markdown file.',
      'Add more named personas later in Settings — personal, client, team, or company — and switch between them from the main screen.',
    ],
  },
  4: {
    eyebrow: `Step 4 of ${STEPS}`,
    title: 'Draft in three columns',
    copy: [
      'Left: pick what you are writing and the tone. Middle: paste what you received and add notes on a new line. Right: the finished draft, copied to your clipboard — edit it, copy again, or reset it.',
    ],
  },
};

const WELCOME_POINTS = [
  'Connect an AI provider, or a model server on your computer',
  'Teach it your voice from messages you wrote',
  'Choose what you are writing, generate, edit, and copy the result',
];

const TEMPLATE_GUIDE =
  'Replace the sample text under each heading — Tone, Vocabulary, Formatting preferences and Examples — with how you write, and delete the first paragraph. Continue saves it.';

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
// says what is still to do.
function fingerprintStatusMarkup(w) {
  const line = (kind, text) => `<p class="${kind} wizard-status" id="wizard-personality-status" role="status">${text}</p>`;
  if (w.fingerprintReady) return line('message-success', 'Communication fingerprint ready.');
  if (w.fingerprintPresent) return line('message-notice', escapeHtml(TEMPLATE_GUIDE));
  return line('message-hint', 'Choose one option to continue.');
}

function note(id, text, look) {
  const cls = look === 'error' ? ' message-error' : look === 'success' ? ' message-success' : '';
  return `<p class="field-note${cls}" id="${id}" role="status"${text ? '' : ' hidden'}>${escapeHtml(text ?? '')}</p>`;
}

function providerStepMarkup(w) {
  const custom = w.provider === CUSTOM_PROVIDER;
  const model = custom
    ? `<input class="field-input" id="wizard-model" list="wizard-model-list" autocomplete="off" spellcheck="false"
         placeholder="Listed once the address answers, or type one" value="${escapeHtml(w.model)}" />
       <datalist id="wizard-model-list">${(w.listed ?? []).map((m) => `<option value="${escapeHtml(m.id)}"></option>`).join('')}</datalist>
       ${note('wizard-model-note', w.listNote, w.listFailed ? 'error' : '')}`
    : `<select class="field-select" id="wizard-model">${modelOptions(w.providers, w.provider, w.model)}</select>`;
  const endpoint = custom
    ? `<div class="field">
         <label class="field-label" for="wizard-endpoint">Address of your model server</label>
         <input class="field-input mono" id="wizard-endpoint" autocomplete="off" spellcheck="false"
           placeholder="http://localhost:11434/v1" value="${escapeHtml(w.baseUrl)}" />
         ${note('wizard-endpoint-problem', w.endpointProblem, 'error')}
       </div>`
    : '';
  return `
    <div class="form-grid">
      <div class="field">
        <label class="field-label" for="wizard-provider">Provider</label>
        <select class="field-select" id="wizard-provider">${providerOptions(w.providers, w.provider)}</select>
      </div>
      ${endpoint}
      <div class="field">
        <label class="field-label" for="wizard-model">Model</label>
        ${model}
      </div>
      <div class="field">
        <label class="field-label" for="wizard-api-key">${custom ? 'API key (optional)' : 'API key'}</label>
        ${apiKeyFieldMarkup('wizard-api-key', w.apiKey, custom ? 'Only if your server asks for one' : undefined)}
      </div>
    </div>
    <div class="button-row">
      <button type="button" class="btn btn-secondary" id="wizard-test">Test connection</button>
      ${note('wizard-test-result', w.testResult?.text, w.testResult?.ok ? 'success' : 'error')}
    </div>`;
}

function fingerprintStepMarkup(w) {
  if (w.learning) return '<div class="learn-mount" id="wizard-learn-mount"></div>';
  const editor = w.editingTemplate
    ? `<textarea class="text-area mono wizard-template" id="wizard-template-editor" spellcheck="true"
         aria-label="Communication fingerprint" aria-describedby="wizard-personality-status">${escapeHtml(w.fingerprint)}</textarea>`
    : '';
  return `
    <div class="button-row">
      <button type="button" class="btn btn-primary" id="wizard-learn">${escapeHtml(LEARN_TITLE)}</button>
      <button type="button" class="btn btn-secondary" id="wizard-create-default">Start from a template</button>
      <button type="button" class="btn btn-secondary" id="wizard-import-md">Import .md file</button>
    </div>
    ${fingerprintStatusMarkup(w)}
    ${editor}`;
}

function stepBodyMarkup(w) {
  if (w.step === 1) {
    return `<ul class="wizard-points">${WELCOME_POINTS.map((p) => `<li>${escapeHtml(p)}</li>`).join('')}</ul>`;
  }
  if (w.step === PROVIDER_STEP) return providerStepMarkup(w);
  if (w.step === FINGERPRINT_STEP) return fingerprintStepMarkup(w);
  return workspacePictureMarkup('all');
}

function footerMarkup(w) {
  const back = w.step > 1 ? backButton('wizard-back') : '<span></span>';
  const hide =
    w.step === STEPS && w.mode === 'first-run'
      ? `<label class="check-label"><input type="checkbox" id="wizard-hide"${w.hideOnCompletion ? ' checked' : ''} /> Don't show this again</label>`
      : '';
  const primary =
    w.step === STEPS
      ? `<button type="button" class="btn btn-primary" id="wizard-finish">${w.mode === 'first-run' ? 'Start drafting' : 'Done'}</button>`
      : '<button type="button" class="btn btn-primary" id="wizard-next">Continue</button>';
  return `<div class="footer-start">${back}${hide}</div>${primary}`;
}

// What the provider step sends to the native side: the settings on screen.
function screenSettings(w) {
  return { apiKey: w.apiKey.trim(), model: w.model.trim(), baseUrl: w.provider === CUSTOM_PROVIDER ? w.baseUrl.trim() : undefined };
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
    baseUrl: saved.baseUrl,
    listed: [],
    listNote: '',
    listFailed: false,
    endpointProblem: '',
    testResult: null, // { ok, text } of the last Test connection
    hideOnCompletion: true,
    learning: false, // the step shows "Learn from my messages"
    editingTemplate: false, // the step shows the template to fill in
    fingerprint: personality?.content ?? '',
    savedFingerprint: personality?.content ?? '',
    error: '',
  };
  let listTimer = null;
  // A step is being saved: a second Continue (a double click) or Back would
  // act on the step already left.
  let moving = false;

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
    byId('wizard-footer').innerHTML = w.step === FINGERPRINT_STEP && w.learning ? '' : footerMarkup(w);
    attachStepHandlers();
    if (w.step === FINGERPRINT_STEP && w.learning) showLearn();
  };

  // A line that speaks of settings the user has since changed is dropped.
  const showNote = (id, text, look) => {
    const line = byId(id);
    if (!line) return;
    line.textContent = text ?? '';
    line.hidden = !text;
    line.classList.toggle('message-error', look === 'error');
    line.classList.toggle('message-success', look === 'success');
  };

  const clearOutcomes = () => {
    w.testResult = null;
    showNote('wizard-test-result', '');
    if (w.listFailed) {
      w.listFailed = false;
      w.listNote = '';
      showNote('wizard-model-note', '');
    }
  };

  // "Learn from my messages" is loaded when it first opens.
  const showLearn = async () => {
    const { drawLearnView, learnModelFor } = await import('./learn_view.js');
    const mount = byId('wizard-learn-mount');
    if (!mount) return; // left while it loaded
    drawLearnView(mount, {
      api,
      model: learnModelFor(w.config?.activePersonaId),
      current: w.fingerprint,
      // Already saved: only the step's status is to be read again.
      onKept: async (text) => {
        w.learning = false;
        w.editingTemplate = false;
        w.fingerprint = text;
        await storeFingerprint(async () => {});
        byId('wizard-next')?.focus();
      },
      onClose: () => {
        w.learning = false;
        draw();
        byId('wizard-learn')?.focus();
      },
    });
  };

  const storeFingerprint = async (operation, fallback) => {
    setError('');
    try {
      await operation();
    } catch (failure) {
      if (failureKind(failure) === 'canceled') return;
      return setError(plainMessage(failure, fallback));
    }
    w.fingerprintPresent = true;
    try {
      const state = await api.getPersonality();
      w.fingerprintReady = Boolean(state?.ready);
      w.fingerprint = state?.content ?? w.fingerprint;
      w.savedFingerprint = w.fingerprint;
    } catch {
      w.fingerprintReady = false;
    }
    draw();
  };

  // The models a server of one's own lists, asked for once its address is
  // usable; the first becomes the model unless one is typed.
  const listModels = async () => {
    const asked = { baseUrl: w.baseUrl, apiKey: w.apiKey };
    let problem = '';
    try {
      problem = (await api.describeEndpoint(CUSTOM_PROVIDER, w.baseUrl))?.problem ?? '';
    } catch {
      problem = '';
    }
    if (w.baseUrl !== asked.baseUrl) return;
    w.endpointProblem = problem;
    showNote('wizard-endpoint-problem', problem, 'error');
    if (problem !== '' || isBlank(w.baseUrl)) return;
    showNote('wizard-model-note', 'Asking the server for its models…');
    let listed;
    let failure = '';
    try {
      listed = (await api.listProviderModels(CUSTOM_PROVIDER, screenSettings(w))) ?? [];
    } catch (err) {
      failure = plainMessage(err, 'Could not list the models.');
    }
    if (w.baseUrl !== asked.baseUrl || w.apiKey !== asked.apiKey || w.step !== PROVIDER_STEP) return;
    w.listed = listed ?? [];
    w.listFailed = failure !== '';
    w.listNote = failure || (w.listed.length === 0 ? 'The server lists no models; type the model name.' : `${w.listed.length} models listed.`);
    if (isBlank(w.model) && w.listed.length > 0) w.model = w.listed[0].id;
    const list = byId('wizard-model-list');
    if (list) list.innerHTML = w.listed.map((m) => `<option value="${escapeHtml(m.id)}"></option>`).join('');
    const model = byId('wizard-model');
    if (model && model.value !== w.model) model.value = w.model;
    showNote('wizard-model-note', w.listNote, w.listFailed ? 'error' : '');
  };

  const testConnection = async () => {
    const button = byId('wizard-test');
    button.disabled = true;
    showNote('wizard-test-result', 'Testing…');
    const asked = { ...screenSettings(w), provider: w.provider };
    let result;
    try {
      const status = await api.checkProviderSettings(w.provider, screenSettings(w));
      result = { ok: Boolean(status?.ok), text: status?.detail ?? '' };
    } catch (failure) {
      result = { ok: false, text: plainMessage(failure, 'Could not test the connection.') };
    }
    button.disabled = false;
    const now = { ...screenSettings(w), provider: w.provider };
    if (JSON.stringify(now) !== JSON.stringify(asked)) return;
    w.testResult = result;
    showNote('wizard-test-result', result.text, result.ok ? 'success' : 'error');
  };

  const chooseProvider = (provider) => {
    const kept = savedProviderSettings(w.config, provider);
    Object.assign(w, {
      provider,
      model: modelForProvider(w.config, w.providers, provider),
      apiKey: kept.apiKey,
      baseUrl: kept.baseUrl,
      listed: [],
      listNote: '',
      listFailed: false,
      endpointProblem: '',
      testResult: null,
    });
    setError('');
    draw();
    byId('wizard-provider')?.focus();
    if (provider === CUSTOM_PROVIDER && !isBlank(w.baseUrl)) listModels();
  };

  // What stops the provider step, or ''.
  const providerProblem = () => {
    const custom = w.provider === CUSTOM_PROVIDER;
    if (!custom) return isBlank(w.apiKey) ? 'Add an API key for your selected provider.' : '';
    if (isBlank(w.baseUrl)) return 'Add the address of your model server.';
    if (w.endpointProblem) return w.endpointProblem;
    if (isBlank(w.model)) return 'Choose or type the model your server should use.';
    return '';
  };

  const saveProvider = async () => {
    const problem = providerProblem();
    if (problem !== '') {
      setError(problem);
      return false;
    }
    const custom = w.provider === CUSTOM_PROVIDER;
    const settings = screenSettings(w);
    if (!custom) delete settings.baseUrl;
    try {
      w.config = (await api.saveConfig({ activeProvider: w.provider, providers: { [w.provider]: settings } })) ?? w.config;
      return true;
    } catch (failure) {
      setError(plainMessage(failure, 'Could not save provider settings.'));
      return false;
    }
  };

  // An edited template is saved on the way out of the step.
  const saveTemplateEdits = async () => {
    if (!w.editingTemplate || w.fingerprint === w.savedFingerprint) return true;
    try {
      await api.savePersonality(w.fingerprint);
      const state = await api.getPersonality();
      w.fingerprintReady = Boolean(state?.ready);
      w.savedFingerprint = w.fingerprint;
      return true;
    } catch (failure) {
      setError(plainMessage(failure, 'Could not save communication fingerprint.'));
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

  const leaveStep = async () => {
    setError('');
    if (w.step === PROVIDER_STEP && !(await saveProvider())) return;
    if (w.step === FINGERPRINT_STEP) {
      if (!w.fingerprintPresent) {
        return setError('Learn a communication fingerprint, start from the template, or import a file to continue.');
      }
      if (!(await saveTemplateEdits())) return;
    }
    if (w.step === STEPS) return finish();
    w.step += 1;
    draw();
    (byId('wizard-next') ?? byId('wizard-finish'))?.focus();
  };

  const next = async () => {
    if (moving) return;
    moving = true;
    try {
      await leaveStep();
    } finally {
      moving = false;
    }
  };

  function attachStepHandlers() {
    byId('wizard-next')?.addEventListener('click', next);
    byId('wizard-finish')?.addEventListener('click', next);
    byId('wizard-back')?.addEventListener('click', () => {
      if (moving) return;
      setError('');
      w.step -= 1;
      draw();
    });
    byId('wizard-hide')?.addEventListener('change', (event) => (w.hideOnCompletion = event.target.checked));
    byId('wizard-import-md')?.addEventListener('click', () => {
      w.editingTemplate = false;
      storeFingerprint(() => api.importPersonality(), 'Could not import communication fingerprint file.');
    });
    byId('wizard-learn')?.addEventListener('click', () => {
      setError('');
      w.learning = true;
      draw();
    });
    byId('wizard-create-default')?.addEventListener('click', async () => {
      w.editingTemplate = true;
      await storeFingerprint(() => api.createDefaultPersonality(), 'Could not create default template.');
      byId('wizard-template-editor')?.focus();
    });
    byId('wizard-template-editor')?.addEventListener('input', (event) => (w.fingerprint = event.target.value));
    byId('wizard-provider')?.addEventListener('change', (event) => chooseProvider(event.target.value));
    const model = byId('wizard-model');
    model?.addEventListener(model.tagName === 'SELECT' ? 'change' : 'input', (event) => (w.model = event.target.value));
    byId('wizard-api-key')?.addEventListener('input', (event) => {
      w.apiKey = event.target.value;
      clearOutcomes();
    });
    byId('wizard-endpoint')?.addEventListener('input', (event) => {
      w.baseUrl = event.target.value;
      clearOutcomes();
      clearTimeout(listTimer);
      listTimer = setTimeout(listModels, LIST_PAUSE_MS);
    });
    byId('wizard-test')?.addEventListener('click', testConnection);
    if (w.step === PROVIDER_STEP) attachApiKeyToggle('wizard-api-key');
  }

  draw();
}
