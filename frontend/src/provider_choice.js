// The provider and model choices that the first-run wizard and the "AI model"
// settings both draw, and the id of the provider for a server of one's own.
import { escapeHtml, isBlank } from './text.js';

// The provider for a server of the user's own: no key needed, its own models.
export const CUSTOM_PROVIDER = 'custom';

export function providerOptions(providers, selectedId) {
  return providers
    .map((p) => {
      const selected = p.id === selectedId ? ' selected' : '';
      return `<option value="${escapeHtml(p.id)}"${selected}>${escapeHtml(p.name)}</option>`;
    })
    .join('');
}

// A model the catalogue does not list (one typed for another endpoint, or
// served where the provider's variable sends requests) is shown as it is
// and selected, so that the list always shows what Save sends.
export function modelOptions(providers, providerId, selectedModel) {
  const models = providers.find((p) => p.id === providerId)?.models ?? [];
  const options = models.map((m) => {
    const selected = m.id === selectedModel ? ' selected' : '';
    return `<option value="${escapeHtml(m.id)}"${selected}>${escapeHtml(m.label)}</option>`;
  });
  if (!isBlank(selectedModel) && !models.some((m) => m.id === selectedModel)) {
    options.unshift(`<option value="${escapeHtml(selectedModel)}" selected>${escapeHtml(selectedModel)}</option>`);
  }
  return options.join('');
}
