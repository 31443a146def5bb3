// Drafting in the screen tests: a scripted reply, and waiting for its draft.

export const reply = (content) => ({ status: 200, body: { choices: [{ message: { role: 'assistant', content } }] } });

// The draft request bodies the provider server has seen since its last reset.
export const sentDrafts = async (provider) =>
  (await provider.requests()).filter((r) => r.path.includes('chat/completions')).map((r) => r.body);

// Waits until the Output holds `text` and the draft has ended.
export async function drafted(app, text) {
  await app.waitFor(
    `return document.getElementById('prompt-output').value === ${JSON.stringify(text)} && document.getElementById('generate-btn').textContent.trim() === 'Generate'`,
    `the draft ${JSON.stringify(text.slice(0, 40))}`,
    15000,
  );
}

// Drafts `content` by clicking `button`. The reply is queued twice: the
// provider check every few seconds may take one; what is left is dropped
// before the next draft. Returns the draft request bodies the server saw.
export async function draftWith(app, provider, button, content) {
  await provider.reset();
  await provider.script([reply(content), reply(content)]);
  await app.click(button);
  await drafted(app, content);
  return sentDrafts(provider);
}
