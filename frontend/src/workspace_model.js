// The workspace's state, kept apart from its screen: it outlives going to
// Settings and back, receives a draft that finishes while another screen is
// shown, and is kept in the data folder through the native side, so that a
// restart finds the same input, output and choices.
import { failureText } from './bridge.js';
import { readableMessage } from './text.js';

// Typing is saved after this pause, not on every key.
export const SAVE_PAUSE_MS = 800;

export const OUTPUT_SUBTITLE = 'Edit, copy, or reset to the original draft.';
export const DRAFTING_SUBTITLE = 'Writing in your voice…';
export const DRAFT_FALLBACK = 'Something went wrong while generating.';

// Failures whose fix is a Settings view name that view in their sentence.
const SETTINGS_FIXES = [
  { phrase: 'Settings → AI model', view: 'ai-model', label: 'Open AI model settings' },
  { phrase: 'Settings → Communication fingerprint', view: 'persona-list', label: 'Open fingerprint settings' },
];

// The Settings view that fixes a failed draft, or null when waiting or
// trying again is all the user can do.
export function settingsFix(message) {
  const fix = SETTINGS_FIXES.find((f) => String(message ?? '').includes(f.phrase));
  return fix ? { view: fix.view, label: fix.label } : null;
}

// What the Output panel shows, decided in one place:
//   empty     nothing drafted yet
//   drafting  a draft is being written; the text area waits
//   done      a draft (possibly edited) is there
//   failed    the last draft failed; the previous text stays, with Retry
//             and, when the fix is in Settings, a way there
export function outputView({ phase, failure, output }) {
  if (phase === 'drafting') return { phase: 'drafting', subtitle: DRAFTING_SUBTITLE, failure: '', fix: null };
  if (phase === 'failed') return { phase: 'failed', subtitle: OUTPUT_SUBTITLE, failure, fix: settingsFix(failure) };
  return { phase: output === '' ? 'empty' : 'done', subtitle: OUTPUT_SUBTITLE, failure: '', fix: null };
}

// The part of the state that is kept on disk, under the native record's keys.
function storedForm(s) {
  return {
    input: s.input,
    output: s.output,
    draft: s.draft,
    targetId: s.target,
    toneId: s.tone,
    personaId: s.personaId,
  };
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

export function createWorkspaceModel(api, { savePauseMs = SAVE_PAUSE_MS } = {}) {
  const state = {
    input: '',
    output: '',
    draft: '', // the draft as it came back; Reset returns to it
    target: '',
    tone: '',
    personaId: '', // the persona the draft was written as
    phase: 'idle', // 'idle' | 'drafting' | 'failed'
    failure: '',
    failureFromStatus: false, // the failure line repeats the provider check
    request: null, // the request being drafted, or the one that failed (Retry)
    undoText: null, // the edited output that Reset replaced
    saveError: '',
  };
  let view = null;
  let timer = null;
  let saving = Promise.resolve();

  const notify = (event) => {
    try {
      view?.(event);
    } catch (err) {
      console.error('[workspace] view failed:', err);
    }
  };

  const save = () => {
    clearTimeout(timer);
    timer = null;
    const record = storedForm(state);
    saving = saving.then(() =>
      api.saveWorkspace(record).then(
        () => {
          if (state.saveError === '') return;
          state.saveError = '';
          notify('saved');
        },
        (failure) => {
          state.saveError = failureText(failure);
          notify('save-failed');
        },
      ),
    );
    return saving;
  };

  const model = {
    state,

    // Reads the kept workspace; anything unreadable leaves it empty.
    async load() {
      let stored = null;
      try {
        stored = await api.getWorkspace();
      } catch {
        return; // a lost scratch pad is no reason to stop
      }
      state.input = text(stored?.input);
      state.output = text(stored?.output);
      state.draft = text(stored?.draft);
      state.target = text(stored?.targetId);
      state.tone = text(stored?.toneId);
      state.personaId = text(stored?.personaId);
    },

    // The screen that draws the state; null when none is shown. It hears
    // 'drafting', 'drafted', 'failed', 'saved' and 'save-failed'.
    attach(listener) {
      view = listener;
    },

    detach() {
      view = null;
    },

    // Changes fields and saves after a pause in typing.
    update(fields) {
      Object.assign(state, fields);
      clearTimeout(timer);
      timer = setTimeout(save, savePauseMs);
    },

    // Saves now (leaving the screen, closing, a finished draft).
    flush() {
      return save();
    },

    get busy() {
      return state.phase === 'drafting';
    },

    // Drafts `request`; the result lands here whether or not the workspace
    // is on screen. A failure keeps the previous draft.
    async draft(request, { personaId = '' } = {}) {
      state.phase = 'drafting';
      state.request = request;
      state.failure = '';
      state.failureFromStatus = false;
      state.undoText = null;
      notify('drafting');
      try {
        const result = await api.generate(request);
        state.draft = text(result?.text);
        state.output = state.draft;
        state.personaId = personaId;
        state.phase = 'idle';
        state.request = null;
        save();
        notify('drafted');
        return true;
      } catch (failure) {
        state.phase = 'failed';
        state.failure = readableMessage(failure, DRAFT_FALLBACK);
        notify('failed');
        return false;
      }
    },

    // A failed draft's line takes the provider check's sentence when the
    // check finds another problem, and goes when the check passes, so the
    // panel never contradicts the status indicator. True when it changed.
    followStatus({ ok, detail }) {
      if (state.phase !== 'failed') return false;
      if (ok) {
        if (!state.failureFromStatus) return false;
        state.phase = 'idle';
        state.failure = '';
        state.failureFromStatus = false;
        return true;
      }
      if (detail === undefined || state.failure === detail) return false;
      state.failure = detail;
      state.failureFromStatus = true;
      return true;
    },

    // Puts an earlier draft back (from the history): its input and draft,
    // target, tone and persona, saved at once. False while a draft is written.
    reuse({ input, draft, target, tone, personaId }) {
      if (model.busy) return false;
      Object.assign(state, {
        input: text(input),
        output: text(draft),
        draft: text(draft),
        target: text(target),
        tone: text(tone),
        personaId: text(personaId),
        phase: 'idle',
        failure: '',
        failureFromStatus: false,
        request: null,
        undoText: null,
      });
      save();
      return true;
    },

    // Back to the draft as it came; the edited text is kept for Undo.
    reset() {
      if (state.output === state.draft) return;
      state.undoText = state.output;
      model.update({ output: state.draft });
    },

    // Undoes the last Reset; false when there is nothing to undo.
    undoReset() {
      if (state.undoText === null) return false;
      const edited = state.undoText;
      state.undoText = null;
      model.update({ output: edited });
      return true;
    },
  };
  return model;
}
