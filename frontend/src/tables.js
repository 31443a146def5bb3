// The page's own tables of targets and tones (the ids are the native ones),
// the shortcut hint, and the version the page shows.

export const APP_VERSION = '0.3.8';

// On Linux the shortcut is Ctrl+Enter (Meta+Enter works too).
export const SHORTCUT_HINT = 'Ctrl+↩ or click "Generate"';

const REPLY_PLACEHOLDER =
  'Paste here and start a new line by pressing Enter↵ to add additional instructions.';

export const TARGETS = Object.freeze([
  {
    id: 'email',
    label: 'Email',
    description: 'Full email draft',
    tooltip: 'Full email with greeting and sign-off',
    inputSubtitle: 'What you received, your notes, or both.',
    placeholder: REPLY_PLACEHOLDER,
    icon: 'mail',
  },
  {
    id: 'social-post',
    label: 'Social post',
    description: 'Standalone post',
    tooltip: 'Standalone posts for social feeds',
    inputSubtitle: 'Your idea, notes, or draft hooks for the post.',
    placeholder: 'Paste your general idea, specific notes, or draft hooks for the post.',
    icon: 'share-2',
  },
  {
    id: 'thread-reply',
    label: 'Thread',
    description: 'Longer replies',
    tooltip: 'Replies in longer conversations',
    inputSubtitle: 'The thread or conversation you are replying to.',
    placeholder: REPLY_PLACEHOLDER,
    icon: 'messages-square',
  },
  {
    id: 'message-reply',
    label: 'Message',
    description: 'Brief replies',
    tooltip: 'Brief replies for chat and DMs',
    inputSubtitle: 'The chat or DM you are replying to.',
    placeholder: REPLY_PLACEHOLDER,
    icon: 'message-circle',
  },
]);

export const TONES = Object.freeze([
  { id: 'fingerprint', label: 'Match fingerprint (default)', icon: 'fingerprint' },
  { id: 'professional', label: 'Professional', icon: 'briefcase' },
  { id: 'friendly', label: 'Friendly', icon: 'smile' },
  { id: 'direct', label: 'Direct', icon: 'zap' },
]);

export const DEFAULT_TONE = 'fingerprint';

export function targetById(id) {
  return TARGETS.find((t) => t.id === id) ?? TARGETS[0];
}

export function isValidTone(id) {
  return TONES.some((t) => t.id === id);
}
