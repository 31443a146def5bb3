// The DOM-free rules of "Learn from my messages": the sentence saying what
// goes where before anything is sent, and the line diff that the review
// shows between the current fingerprint and the proposal.
import { modelLabel, providerName, sizeText } from './text.js';

export const LEARN_TITLE = 'Learn from my messages';

// "About 42 KB of your messages and these measurements will be sent to
// OpenAI (GPT-6 Sol)." for the provider and model drafting would use.
export function sendSentence({ bytes, providers, providerId, modelId }) {
  const name = providerName(providers, providerId);
  const model = modelLabel(providers, providerId, modelId);
  const where = model === '' ? name : `${name} (${model})`;
  return `About ${sizeText(bytes)} of your messages and these measurements will be sent to ${where}.`;
}

function splitLines(text) {
  if (text == null || text === '') return [];
  const lines = String(text).replace(/\r\n?/g, '\n').split('\n');
  if (lines.length > 1 && lines.at(-1) === '') lines.pop();
  return lines;
}

// The proposal line by line against the current text: each entry is
// { kind: 'same' | 'added' | 'removed', text }, in reading order, removed
// lines before the added lines that replace them. A longest common
// subsequence of lines: fingerprints are a few hundred lines at most.
export function lineDiff(before, after) {
  const a = splitLines(before);
  const b = splitLines(after);
  const n = a.length;
  const m = b.length;
  // common[i][j]: length of the longest common subsequence of a[i..] and b[j..]
  const common = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      common[i][j] = a[i] === b[j] ? common[i + 1][j + 1] + 1 : Math.max(common[i + 1][j], common[i][j + 1]);
    }
  }
  const out = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === b[j]) {
      out.push({ kind: 'same', text: a[i] });
      i++;
      j++;
    } else if (j >= m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
      out.push({ kind: 'removed', text: a[i] });
      i++;
    } else {
      out.push({ kind: 'added', text: b[j] });
      j++;
    }
  }
  return out;
}

// How many lines the proposal adds and removes, for the review's summary.
export function diffCounts(diff) {
  return {
    added: diff.filter((d) => d.kind === 'added').length,
    removed: diff.filter((d) => d.kind === 'removed').length,
  };
}

// A mailbox only counts the user's own mail, so its address must be given.
export function needsOwnAddress(files) {
  return (files ?? []).some((f) => /\.(mbox|mbx)$/i.test(f.name) || !/\.[^.]+$/.test(f.name));
}
