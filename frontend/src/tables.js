// What the page shows about targets, tones, personas and its own version. The
// ids, labels, descriptions, limits and the version come from the desktop
// program (its core's tables, loaded once at start-up); the page adds only how
// each target and tone looks, keyed by id.

// On Linux the shortcut is Ctrl+Enter (Meta+Enter works too).
export const SHORTCUT_HINT = 'Ctrl+↩ or click "Generate"';

const REPLY_PLACEHOLDER =
  'Paste here and start a new line by pressing Enter↵ to add additional instructions.';

// The short line under each target's label, the Input panel's texts and the icon.
const TARGET_LOOKS = Object.freeze({
  email: {
    summary: 'Full email draft',
    inputSubtitle: 'What you received, your notes, or both.',
    placeholder: REPLY_PLACEHOLDER,
    icon: 'mail',
  },
  'social-post': {
    summary: 'Standalone post',
    inputSubtitle: 'Your idea, notes, or draft hooks for the post.',
    placeholder: 'Paste your general idea, specific notes, or draft hooks for the post.',
    icon: 'share-2',
  },
  'thread-reply': {
    summary: 'Longer replies',
    inputSubtitle: 'The thread or conversation you are replying to.',
    placeholder: REPLY_PLACEHOLDER,
    icon: 'messages-square',
  },
  'message-reply': {
    summary: 'Brief replies',
    inputSubtitle: 'The chat or DM you are replying to.',
    placeholder: REPLY_PLACEHOLDER,
    icon: 'message-circle',
  },
});

const TONE_ICONS = Object.freeze({
  fingerprint: 'fingerprint',
  professional: 'briefcase',
  friendly: 'smile',
  direct: 'zap',
});

// A target the page has no look for still works, with plain texts.
function targetLook(target) {
  return (
    TARGET_LOOKS[target.id] ?? {
      summary: target.label,
      inputSubtitle: 'What you are writing about.',
      placeholder: REPLY_PLACEHOLDER,
      icon: 'info',
    }
  );
}

// The native tables joined with the page's looks; `native` is what the
// desktop program's GetPageTables answers.
export function joinTables(native) {
  const targets = (native?.targets ?? []).map((t) => {
    const look = targetLook(t);
    return Object.freeze({
      ...look,
      id: t.id,
      label: t.label,
      description: look.summary,
      tooltip: t.description,
      lengthHint: Number(t.lengthHint) || 0,
    });
  });
  const tones = (native?.tones ?? []).map((t) =>
    Object.freeze({ id: t.id, label: t.label, icon: TONE_ICONS[t.id] ?? 'info' }),
  );
  return Object.freeze({
    version: String(native?.version ?? ''),
    targets: Object.freeze(targets),
    tones: Object.freeze(tones),
    defaultTone: String(native?.defaultTone ?? tones[0]?.id ?? ''),
    personaNameLimit: Number(native?.personaNameLimit) || 0,
    personaSlots: Number(native?.personaSlots) || 0,
    unknownLabel: String(native?.unknownLabel ?? ''),
    refinements: Object.freeze(
      (native?.refinements ?? []).map((r) =>
        Object.freeze({ id: String(r.id), label: String(r.label), instruction: String(r.instruction) }),
      ),
    ),
    instructionLimit: Number(native?.instructionLimit) || 2000,
    searchLimits: Object.freeze({
      characters: Number(native?.searchCharacterLimit) || 0,
      words: Number(native?.searchWordLimit) || 0,
    }),
  });
}

let tables = joinTables(null);

// Loads the tables from the desktop program; rejects with its failure.
export async function loadTables(call) {
  tables = joinTables(await call('GetPageTables'));
  return tables;
}

export function appVersion() {
  return tables.version;
}

export function targetList() {
  return tables.targets;
}

export function toneList() {
  return tables.tones;
}

export function defaultTone() {
  return tables.defaultTone;
}

export function personaNameLimit() {
  return tables.personaNameLimit;
}

export function personaSlots() {
  return tables.personaSlots;
}

// What history rows show for a persona, provider or model they do not name.
export function unknownLabel() {
  return tables.unknownLabel;
}

export function refinementList() {
  return tables.refinements;
}

export function instructionLimit() {
  return tables.instructionLimit;
}

// How much of the history search's text the desktop program reads.
export function searchLimits() {
  return tables.searchLimits;
}

export function targetById(id) {
  return tables.targets.find((t) => t.id === id) ?? tables.targets[0];
}

export function isValidTone(id) {
  return tables.tones.some((t) => t.id === id);
}
