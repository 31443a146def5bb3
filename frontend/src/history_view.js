// What the history screen shows, apart from the DOM: a row's labels, its
// marked text split into parts, the filter it asks for, and what "Open in
// workspace" puts back. Labels come from the desktop program's tables.

// Around each matched word in the marked texts the desktop program sends.
const MARK_START = '\u0002';
const MARK_END = '\u0003';

// The marked text as [{ text, marked }] parts, in order, for the screen to
// turn into text nodes and <mark> elements (never markup). A marker without
// its partner marks up to the end; empty parts are left out.
export function markedParts(text) {
  const parts = [];
  let marked = false;
  let current = '';
  const push = () => {
    if (current !== '') parts.push({ text: current, marked });
    current = '';
  };
  for (const ch of String(text ?? '')) {
    if (ch === MARK_START || ch === MARK_END) {
      push();
      marked = ch === MARK_START;
    } else {
      current += ch;
    }
  }
  push();
  return parts;
}

// A row's text with its matches, or the plain text when the search has no
// words (the marked texts are empty then).
export function rowParts(plain, marked) {
  return marked ? markedParts(marked) : markedParts(plain);
}

function labelOf(list, id) {
  return list.find((item) => item.id === id)?.label;
}

// The readable labels of one draft. `tables`: { targets, tones, unknown }
// from the page's tables; `providers` from ListProviders; `personas`:
// [{ id, name }], the current names first.
export function rowLabels(entry, { tables, providers = [], personas = [] }) {
  const unknown = tables.unknown;
  const persona = personas.find((p) => p.id === entry.personaId)?.name;
  return {
    target: labelOf(tables.targets, entry.targetId) ?? (entry.targetId || unknown),
    tone: labelOf(tables.tones, entry.toneId) ?? (entry.toneId || unknown),
    persona: entry.personaId ? persona ?? (entry.personaName || unknown) : unknown,
    provider: providers.find((p) => p.id === entry.providerId)?.name ?? (entry.providerId || unknown),
    model: entry.model || unknown,
  };
}

// The persona filter's choices: the personas of today, then those only the
// history still knows, each once, by name.
export function personaChoices(current, seen) {
  const byId = new Map();
  for (const p of current ?? []) byId.set(p.id, { id: p.id, name: p.name });
  for (const p of seen ?? []) if (!byId.has(p.id)) byId.set(p.id, { id: p.id, name: p.name });
  return [...byId.values()].sort((a, b) => a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
}

// The filter the native search takes.
export function searchFilter({ text = '', targetId = '', toneId = '', personaId = '' }) {
  return { text, targetId, toneId, personaId };
}

export function filterIsEmpty(filter) {
  return Object.values(filter).every((value) => value === '');
}

// What "Open in workspace" puts back: the input and draft, with target, tone
// and persona.
export function reuseFields(entry) {
  return {
    input: entry.inputSnippet ?? '',
    draft: entry.outputText ?? '',
    target: entry.targetId ?? '',
    tone: entry.toneId ?? '',
    personaId: entry.personaId ?? '',
  };
}

// The sentence under the search box when its text goes past what the search
// reads (`limits`: { characters, words } from the page's tables); '' when it
// does not. Words are counted as the desktop program counts them: split at
// white space, with a letter or digit, each once in any letter case.
export function searchLimitNote(text, { characters, words }) {
  const chars = [...String(text ?? '')];
  const distinct = new Set(
    chars
      .join('')
      .split(/[ \t\n\r\f\v]+/)
      .filter((word) => /[0-9A-Za-z\u0080-\u{10FFFF}]/u.test(word))
      .map((word) => word.toLowerCase()),
  );
  if (!characters || !words || (chars.length <= characters && distinct.size <= words)) return '';
  return `Only the first ${characters} characters and ${words} different words are searched.`;
}

// The count line under the search box; at the screen's limit there may be
// more than it shows.
export function countText(rows, filter, limit = Infinity) {
  const n = rows >= limit ? `${limit}+` : String(rows);
  if (filterIsEmpty(filter)) return rows === 1 ? '1 draft' : `${n} drafts`;
  if (rows === 0) return 'No drafts match.';
  return rows === 1 ? '1 draft matches' : `${n} drafts match`;
}
