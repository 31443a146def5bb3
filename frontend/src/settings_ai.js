// Settings view "AI model": provider, model and API key.
import { apiKeyFieldMarkup, attachApiKeyToggle, backButton, byId } from './dom.js';
import { escapeHtml, isBlank, modelForProvider, plainMessage, savedProviderSettings } from './text.js';

export function providerOptions(providers, selectedId) {
  return providers
    .map((p) => {
      const selected = p.id === selectedId ? ' selected' : '';
      return `<option value="${escapeHtml(p.id)}"${selected}>${escapeHtml(p.name)}</option>`;
    })
    .join('');
}

// A saved model that the catalogue no longer lists selects no entry.
export function modelOptions(providers, providerId, selectedModel) {
  const models = providers.find((p) => p.id === providerId)?.models ?? [];
  return models
    .map((m) => {
      const selected = m.id === selectedModel ? ' selected' : '';
      return `<option value="${escapeHtml(m.id)}"${selected}>${escapeHtml(m.label)}</option>`;
    })
    .join('');
}

export function drawAiModel(ctx) {
  const { state } = ctx;
  const form = state.ai;
  ctx.card.innerHTML = `
    ${ctx.viewHead('AI model', 'Choose your provider and model. API keys are stored locally on this computer.')}
    <div class="form-grid">
      <div class="field">
        <label class="field-label" for="settings-provider">Provider</label>
        <select class="field-select" id="settings-provider">${providerOptions(state.providers, form.provider)}</select>
      </div>
      <div class="field">
        <label class="field-label" for="settings-model">Model</label>
        <select class="field-select" id="settings-model">${modelOptions(state.providers, form.provider, form.model)}</select>
      </div>
      <div class="field">
        <label class="field-label" for="settings-api-key">API key</label>
        ${apiKeyFieldMarkup('settings-api-key', form.apiKey)}
      </div>
    </div>
    ${ctx.errorLineMarkup()}
    <footer class="view-footer">
      ${backButton('settings-back')}
      <button type="button" class="btn btn-primary" id="ai-save">Save</button>
    </footer>`;
  attachApiKeyToggle('settings-api-key');
  byId('settings-provider').addEventListener('change', (event) => {
    const provider = event.target.value;
    state.ai = {
      provider,
      model: modelForProvider(state.config, state.providers, provider),
      apiKey: savedProviderSettings(state.config, provider).apiKey,
    };
    ctx.setError('');
    drawAiModel(ctx);
  });
  byId('settings-model').addEventListener('change', (event) => (form.model = event.target.value));
  byId('settings-api-key').addEventListener('input', (event) => {
    form.apiKey = event.target.value;
    if (!isBlank(form.apiKey)) ctx.setError('');
  });
  byId('settings-back').addEventListener('click', () => ctx.show('hub'));
  byId('ai-save').addEventListener('click', () => saveAi(ctx));
}

async function saveAi(ctx) {
  const form = ctx.state.ai;
  if (isBlank(form.apiKey)) return ctx.setError('Add an API key for your selected provider.');
  const update = {
    activeProvider: form.provider,
    providers: { [form.provider]: { apiKey: form.apiKey.trim(), model: form.model } },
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
