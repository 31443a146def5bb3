// "Learn from my messages" in the screen tests: samples, a proposal, and the
// requests that asked the provider for a fingerprint.
import { join, resolve } from 'node:path';
import { Key } from 'selenium-webdriver';
import { sentDrafts } from './drafts.mjs';

export const MAILBOX = resolve(new URL('../../fixtures/samples/mixed.mbox', import.meta.url).pathname);
export const CHAT = resolve(new URL('../../fixtures/samples/chat.txt', import.meta.url).pathname);

export const PASTED = [
  'Hi Ana,\n\nThanks for the notes! Can we meet on Thursday?\n\nBest,\nSam',
  '---',
  'hey, running 5 min late :)',
  '---',
  'Hi team,\n\nI pushed the fix. Let me know if it breaks again.\n\nBest,\nSam',
].join('\n');

export const PROPOSAL = [
  '# Communication fingerprint',
  '',
  '## Tone',
  'Warm and direct; short sentences.',
  '',
  '## Greetings and sign-offs',
  'Opens with "Hi Ana," and signs off with "Best, Sam".',
].join('\n');

export const personaFile = (data, id) => join(data.data, 'personas', `${id}.md`);

// Types text with its line breaks as Enter presses, as a user would.
export async function typeLines(app, css, text, { clear = true } = {}) {
  const element = await app.find(css);
  if (clear) await element.clear();
  const keys = text.split('\n').flatMap((line, i) => (i === 0 ? [line] : [Key.ENTER, line]));
  await element.sendKeys(...keys.filter((k) => k !== ''));
}

// The requests that asked for a fingerprint (drafts ask for other things).
export async function fingerprintRequests(provider) {
  return (await sentDrafts(provider)).filter((body) => body.includes('You write a communication fingerprint'));
}

export async function focusedId(app) {
  return app.driver.executeScript('return document.activeElement?.id ?? ""');
}
