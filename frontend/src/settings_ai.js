// Settings view "AI model": provider, model and API key, and under "Advanced"
// the endpoint that replaces the provider's public API (a local model server
// or a company gateway).
import { apiKeyFieldMarkup, attachApiKeyToggle, backButton, byId } from './dom.js';
import { escapeHtml, isBlank, modelForProvider, plainMessage, savedProviderSettings } from './text.js';
import { CUSTOM_PROVIDER, modelOptions, providerOptions } from './provider_choice.js';

// Another endpoint serves other models, so the model is typed or picked from
// what that endpoint lists rather than chosen from the catalogue.
function freeModel(form) {
  return form.provider === CUSTOM_PROVIDER || !isBlank(form.baseUrl);
}

function listedOptions(models) {
  return (models ?? [])
    .map((m) => `<option value="${escapeHtml(m.id)}">${escapeHtml(m.label === m.id ? '' : m.label)}</option>`)
    .join('');
}

function modelFieldMarkup(state, form) {
  if (!freeModel(form)) {
    return `<select class="field-select" id="settings-model">${modelOptions(state.providers, form.provider, form.model)}</select>`;
  }
  return `
    <div class="endpoint-row">
      <input class="field-input" id="settings-model" list="settings-model-list" autocomplete="off" spellcheck="false"
        placeholder="Type a model name or list the server's models" value="${escapeHtml(form.model)}" />
      <button type="button" class="btn btn-secondary" id="ai-list-models">List models</button>
    </div>
    <datalist id="settings-model-list">${listedOptions(form.listed)}</datalist>
    <p class="field-note${form.listFailed ? ' message-error' : ''}" id="settings-model-note" role="status"${form.listNote ? '' : ' hidden'}>${escapeHtml(form.listNote ?? '')}</p>`;
}

export function drawAiModel(ctx) {
  const { state } = ctx;
  const form = state.ai;
  form.baseUrl ??= '';
  const custom = form.provider === CUSTOM_PROVIDER;
  const advancedOpen = custom || !isBlank(form.baseUrl) ? ' open' : '';
  const keyLabel = custom ? 'API key (optional)' : 'API key';
  ctx.card.innerHTML = `
    ${ctx.viewHead('AI model', 'Choose your provider and model. API keys are stored locally on this computer.')}
    <div class="form-grid">
      <div class="field">
        <label class="field-label" for="settings-provider">Provider</label>
        <select class="field-select" id="settings-provider">${providerOptions(state.providers, form.provider)}</select>
      </div>
      <div class="field">
        <label class="field-label" for="settings-model">Model</label>
        ${modelFieldMarkup(state, form)}
      </div>
      <div class="field">
        <label class="field-label" for="settings-api-key">${keyLabel}</label>
        ${apiKeyFieldMarkup('settings-api-key', form.apiKey)}
      </div>
    </div>
    <details class="advanced" id="ai-advanced"${advancedOpen}>
      <summary>Advanced</summary>
      <div class="field">
        <label class="field-label" for="settings-endpoint">Endpoint</label>
        <input class="field-input mono" id="settings-endpoint" autocomplete="off" spellcheck="false"
          placeholder="${custom ? 'http://localhost:11434/v1' : "Empty: the provider's public API"}" value="${escapeHtml(form.baseUrl)}" />
        <p class="field-note message-error" id="settings-endpoint-problem" role="alert" hidden></p>
        <p class="field-note" id="settings-endpoint-variable" hidden></p>
      </div>
    </details>
    <p class="field-note" id="ai-test-result" role="status" hidden></p>
    ${ctx.errorLineMarkup()}
    <footer class="view-footer">
      ${backButton('settings-back')}
      <button type="button" class="btn btn-secondary" id="ai-test">Test connection</button>
      <button type="button" class="btn btn-primary" id="ai-save">Save</button>
    </footer>`;
  attachApiKeyToggle('settings-api-key');
  byId('settings-provider').addEventListener('change', (event) => {
    const provider = event.target.value;
    const saved = savedProviderSettings(state.config, provider);
    state.ai = {
      provider,
      model: modelForProvider(state.config, state.providers, provider),
      apiKey: saved.apiKey,
      baseUrl: saved.baseUrl,
    };
    ctx.setError('');
    drawAiModel(ctx);
  });
  const modelField = byId('settings-model');
  modelField.addEventListener(modelField.tagName === 'SELECT' ? 'change' : 'input', (event) => (form.model = event.target.value));
  byId('ai-list-models')?.addEventListener('click', () => listModels(ctx));
  byId('settings-api-key').addEventListener('input', (event) => {
    form.apiKey = event.target.value;
    if (!isBlank(form.apiKey)) ctx.setError('');
    clearOutcomes(ctx);
  });
  const endpoint = byId('settings-endpoint');
  endpoint.addEventListener('input', (event) => {
    const wasFree = freeModel(form);
    form.baseUrl = event.target.value;
    clearOutcomes(ctx);
    describeEndpoint(ctx);
    if (freeModel(form) !== wasFree) redrawKeepingFocus(ctx);
  });
  byId('ai-test').addEventListener('click', () => testConnection(ctx));
  byId('settings-back').addEventListener('click', () => ctx.show('hub'));
  byId('ai-save').addEventListener('click', () => saveAi(ctx));
  describeEndpoint(ctx);
}

// The field switches between the catalogue's list and free text; the user
// keeps typing in the endpoint field.
function redrawKeepingFocus(ctx) {
  const caret = byId('settings-endpoint').selectionStart;
  drawAiModel(ctx);
  const endpoint = byId('settings-endpoint');
  endpoint.focus();
  endpoint.setSelectionRange(caret, caret);
}

// `look`: 'error', 'success' or '' (a plain note).
function showLine(id, text, look = '') {
  const line = byId(id);
  if (!line) return;
  line.textContent = text;
  line.hidden = text === '';
  line.classList.toggle('message-error', look === 'error');
  line.classList.toggle('message-success', look === 'success');
}

// A test result or a failed listing speaks of the settings it was made
// with: once the address or the key changes it is no longer true.
function clearOutcomes(ctx) {
  const form = ctx.state.ai;
  showLine('ai-test-result', '');
  form.testResult = null;
  if (form.listFailed) {
    form.listFailed = false;
    form.listNote = '';
    showLine('settings-model-note', '');
  }
}

// The address rules' sentence as the user types, and a note when the
// provider's variable is set and so wins over the field.
async function describeEndpoint(ctx) {
  const form = ctx.state.ai;
  const asked = { provider: form.provider, baseUrl: form.baseUrl };
  let described;
  try {
    described = await ctx.api.describeEndpoint(asked.provider, asked.baseUrl);
  } catch {
    return;
  }
  // An answer for text the user has since changed is dropped.
  if (ctx.state.ai.provider !== asked.provider || ctx.state.ai.baseUrl !== asked.baseUrl) return;
  form.endpointProblem = described?.problem ?? '';
  showLine('settings-endpoint-problem', form.endpointProblem);
  const variable = described?.variable ?? '';
  showLine(
    'settings-endpoint-variable',
    variable === '' ? '' : `${variable} is set on this computer, so its address is used instead of this endpoint.`,
  );
}

function screenSettings(form) {
  return { apiKey: form.apiKey.trim(), model: form.model.trim(), baseUrl: form.baseUrl.trim() };
}

async function listModels(ctx) {
  const form = ctx.state.ai;
  const button = byId('ai-list-models');
  if (button) button.disabled = true;
  showLine('settings-model-note', 'Asking the server for its models…');
  try {
    form.listed = await ctx.api.listProviderModels(form.provider, screenSettings(form));
    form.listFailed = false;
    form.listNote =
      form.listed.length === 0 ? 'The server lists no models; type the model name.' : `${form.listed.length} models listed.`;
  } catch (failure) {
    form.listed = [];
    form.listFailed = true;
    form.listNote = plainMessage(failure, 'Could not list the models.');
  }
  if (ctx.state.ai !== form || !byId('settings-model-list')) return;
  byId('settings-model-list').innerHTML = listedOptions(form.listed);
  showLine('settings-model-note', form.listNote, form.listFailed ? 'error' : '');
  if (button) button.disabled = false;
}

async function testConnection(ctx) {
  const form = ctx.state.ai;
  const button = byId('ai-test');
  button.disabled = true;
  showLine('ai-test-result', 'Testing…');
  let text;
  let ok = false;
  try {
    const status = await ctx.api.checkProviderSettings(form.provider, screenSettings(form));
    text = status?.detail ?? '';
    ok = Boolean(status?.ok);
  } catch (failure) {
    text = plainMessage(failure, 'Could not test the connection.');
  }
  if (ctx.state.ai !== form) return;
  showLine('ai-test-result', text, ok ? 'success' : 'error');
  button.disabled = false;
}

async function saveAi(ctx) {
  const form = ctx.state.ai;
  const custom = form.provider === CUSTOM_PROVIDER;
  if (!custom && isBlank(form.apiKey)) return ctx.setError('Add an API key for your selected provider.');
  if (custom && isBlank(form.baseUrl)) return ctx.setError('Add the endpoint of your server under Advanced.');
  if (form.endpointProblem) return ctx.setError(form.endpointProblem);
  const update = {
    activeProvider: form.provider,
    providers: { [form.provider]: screenSettings(form) },
  };
  let config;
  try {
    config = await ctx.api.saveConfig(update);
  } catch (failure) {
    return ctx.setError(plainMessage(failure, 'Could not save AI settings.'));
  }
  ctx.state.config.activeProvider = config?.activeProvider;
  ctx.state.config.providers = config?.providers;
  ctx.onBack();
}
