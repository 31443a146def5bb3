// The provider and model choices that the first-run wizard and the "AI model"
// settings both draw, and the id of the provider for a server of one's own.
import { escapeHtml } from './text.js';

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
