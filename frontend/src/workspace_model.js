// The workspace's state, kept apart from its screen: it outlives going to
// Settings and back, receives a draft that finishes while another screen is
// shown, and is kept in the data folder through the native side, so that a
// restart finds the same input, output and choices.
import { eventsOn, failureText } from './bridge.js';
import { readableMessage, retryAfterSeconds } from './text.js';

// Typing is saved after this pause, not on every key.
export const SAVE_PAUSE_MS = 800;

export const OUTPUT_SUBTITLE = 'Edit, copy, or reset to the original draft.';
export const DRAFTING_SUBTITLE = 'Writing in your voice…';
export const DRAFT_FALLBACK = 'Something went wrong while generating.';
export const STOPPED_SUBTITLE = 'Stopped before the end: not copied, not in history.';
export const CUT_OFF_SUBTITLE = 'Cut off before the end: not copied, not in history.';
export const CUT_OFF_FALLBACK = 'The draft was cut off before it finished.';

// The native side reports the text so far of a draft under its request id.
export const DRAFT_PROGRESS_EVENT = 'draft-progress';

let requestCount = 0;

// A new draft's id: letters, digits and dashes, well under 64 characters.
export function newRequestId(now = Date.now()) {
  requestCount += 1;
  return `draft-${now.toString(36)}-${requestCount}`;
}

// The text so far that a progress event brings for the draft being written,
// or null when it belongs to another request (stopped, finished, superseded).
export function liveText(state, payload) {
  if (state.phase !== 'drafting' || state.requestId === '') return null;
  if (payload?.requestId !== state.requestId || typeof payload.text !== 'string') return null;
  return payload.text;
}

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
//   drafting  a draft is being written, nothing of it has come yet
//   streaming a draft is being written and shows as it comes
//   done      a draft (possibly edited) is there
//   stopped   the user stopped the draft: its text so far stays, marked
//   cut-off   the draft broke off: its text so far, why, and Retry
//   failed    the last draft failed; the previous text stays, with Retry
//             and, when the fix is in Settings, a way there
export function outputView({ phase, failure, output, live = '', ending = '', endingMessage = '' }) {
  if (phase === 'drafting') {
    return { phase: live === '' ? 'drafting' : 'streaming', subtitle: DRAFTING_SUBTITLE, failure: '', fix: null };
  }
  if (phase === 'failed') return { phase: 'failed', subtitle: OUTPUT_SUBTITLE, failure, fix: settingsFix(failure) };
  if (ending === 'stopped') return { phase: 'stopped', subtitle: STOPPED_SUBTITLE, failure: '', fix: null };
  if (ending === 'cut-off') {
    return { phase: 'cut-off', subtitle: CUT_OFF_SUBTITLE, failure: endingMessage || CUT_OFF_FALLBACK, fix: null };
  }
  return { phase: output === '' ? 'empty' : 'done', subtitle: OUTPUT_SUBTITLE, failure: '', fix: null };
}

// How a finished Generate call ended: '' for a complete draft.
function endingOf(result) {
  return result?.state === 'stopped' || result?.state === 'cut-off' ? result.state : '';
}

// How many drafts of one input are kept to step between; the oldest goes first.
export const KEPT_VERSIONS = 10;

// The drafts made for one input, in memory only: `request` and `personaId`
// are what Regenerate asks for again; each version keeps the text as it came
// and the text as the user left it.
export function emptyVersions() {
  return { request: null, personaId: '', list: [], at: -1 };
}

// `set` with a new draft added and shown; a draft for another input starts a
// new set.
export function addVersion(
  set,
  { request, personaId, text, ending = '', message = '', check = null, matchInstruction = '', label = '', historyId = '' },
) {
  const same = set.request !== null && set.request.userInput === request.userInput;
  const list = same ? [...set.list] : [];
  list.push({ text, output: text, ending, message, check, matchInstruction, label, request, historyId });
  while (list.length > KEPT_VERSIONS) list.shift();
  return { request, personaId, list, at: list.length - 1 };
}

// `set` showing version `index`, with `output` (the edited text of the one
// shown) kept in the version left; null when there is no such version.
export function stepVersion(set, index, output) {
  if (index < 0 || index >= set.list.length || index === set.at) return null;
  const list = set.list.map((v, i) => (i === set.at ? { ...v, output } : v));
  return { ...set, list, at: index };
}

// What the version control shows for the input as typed now: nothing when
// the input was edited since (its drafts would be for another text).
export function versionsShown(set, input) {
  if (set.request === null || set.request.userInput !== input) return null;
  const asked = set.list[set.at]?.label ?? '';
  const label = `${set.at + 1}/${set.list.length}` + (asked === '' ? '' : ` · ${asked}`);
  return { at: set.at, count: set.list.length, label };
}

// The request that made the version shown: what Regenerate asks for again.
export function shownRequest(set) {
  return set.list[set.at]?.request ?? set.request;
}

export const SOUNDS_LIKE_YOU = 'Sounds like you';
export const MATCH_HABITS = 'Match my habits';
export const REFINE_PLACEHOLDER = 'What to change? e.g. "Mention that Friday works"';
export const REFINE_NEEDS_DRAFT = 'Draft something first, then say here what to change.';

// What the line under the Output says of the draft shown against the habits
// kept with its persona: nothing without a check, "Sounds like you" when the
// draft keeps them, else the differences in the user's terms.
export function voiceCheckView(check) {
  if (!check || typeof check !== 'object' || !(Number(check.habits) > 0)) return null;
  const differences = Array.isArray(check.differences)
    ? check.differences.map((d) => (typeof d?.text === 'string' ? d.text : '')).filter((t) => t !== '')
    : [];
  if (differences.length === 0) return { soundsLikeYou: true, title: SOUNDS_LIKE_YOU, differences };
  return { soundsLikeYou: false, title: 'Not quite your voice:', differences };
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

// What the workspace says on return when a draft finished while another
// screen was shown.
export const AWAY_COPIED = 'Your draft finished while you were away and was copied to the clipboard.';
export const AWAY_NOT_COPIED = 'Your draft finished while you were away. Copy it from the Output.';
export const AWAY_COPY_FAILED = 'Your draft finished while you were away but could not be copied to the clipboard.';

// `copy` writes a finished draft to the clipboard when no screen shows the
// workspace (the screen copies it itself otherwise).
export function createWorkspaceModel(
  api,
  { savePauseMs = SAVE_PAUSE_MS, events = { on: eventsOn }, copy = null } = {},
) {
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
    retryAt: 0, // when the server said a retry may go (ms since the epoch); 0: at once
    request: null, // the request being drafted, or the one that failed or broke off (Retry)
    requestId: '', // the id of the draft being written
    live: '', // its text so far
    stopping: false, // Stop was asked for and the draft has not answered yet
    ending: '', // '' | 'stopped' | 'cut-off': how the draft shown ended
    endingMessage: '', // why it was cut off
    undoText: null, // the edited output that Reset replaced
    check: null, // the draft shown set against the persona's habits, when it has them
    matchInstruction: '', // what "Match my habits" asks for
    saveError: '',
    awayNotice: '', // said once the workspace is shown again
    versions: emptyVersions(),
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

  // A draft that finished while Settings was shown is copied as Generate
  // copies it, unless the user turned that off.
  const copyWhileAway = async (text) => {
    let config = null;
    try {
      config = copy === null ? null : await api.getConfig();
    } catch {
      // unknown: copied, as by default
    }
    if (config?.autoCopy === false || copy === null) {
      state.awayNotice = AWAY_NOT_COPIED;
      return;
    }
    try {
      await copy(text);
      state.awayNotice = AWAY_COPIED;
    } catch {
      state.awayNotice = AWAY_COPY_FAILED;
    }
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
    // 'drafting', 'progress', 'stopping', 'drafted' (complete), 'ended'
    // (stopped or cut off), 'failed', 'saved' and 'save-failed'.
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

    // Drafts `request`, showing its text as it comes; the result lands here
    // whether or not the workspace is on screen. A failure keeps the
    // previous draft; a stopped or cut-off one keeps its text so far. True
    // when the draft is complete.
    // `label` names a refinement in the version control ("Match my habits").
    async draft(request, { personaId = '', label = '' } = {}) {
      const requestId = newRequestId();
      state.phase = 'drafting';
      state.request = request;
      state.requestId = requestId;
      state.live = '';
      state.stopping = false;
      state.failure = '';
      state.failureFromStatus = false;
      state.retryAt = 0;
      state.undoText = null;
      notify('drafting');
      let result;
      try {
        result = await api.generate({ ...request, requestId });
      } catch (failure) {
        Object.assign(state, { phase: 'failed', requestId: '', live: '', stopping: false });
        state.failure = readableMessage(failure, DRAFT_FALLBACK);
        const wait = retryAfterSeconds(failure);
        state.retryAt = wait > 0 ? Date.now() + wait * 1000 : 0;
        notify('failed');
        return false;
      }
      const ending = endingOf(result);
      const drafted = text(result?.text);
      Object.assign(state, { phase: 'idle', requestId: '', live: '', stopping: false });
      if (ending !== '' && drafted === '') {
        // ended before a word came: the panel stays as it was
        state.request = null;
        notify('ended');
        return false;
      }
      const message = ending === 'cut-off' ? text(result?.message) || CUT_OFF_FALLBACK : '';
      const check = ending === '' && result?.voiceCheck ? result.voiceCheck : null;
      const matchInstruction = check ? text(result?.matchInstruction) : '';
      Object.assign(state, { draft: drafted, output: drafted, personaId, ending, endingMessage: message });
      Object.assign(state, { check, matchInstruction });
      state.versions = addVersion(state.versions, {
        request,
        personaId,
        text: drafted,
        ending,
        message,
        check,
        matchInstruction,
        label,
        historyId: text(result?.historyId),
      });
      if (ending !== 'cut-off') state.request = null;
      save();
      if (ending === '' && view === null) await copyWhileAway(drafted);
      notify(ending === '' ? 'drafted' : 'ended');
      return ending === '';
    },

    // The notice of a draft finished elsewhere, given once.
    takeAwayNotice() {
      const notice = state.awayNotice;
      state.awayNotice = '';
      return notice;
    },

    // Takes a progress event of the native side; those of other requests
    // are dropped.
    progress(payload) {
      const live = liveText(state, payload);
      if (live === null) return;
      state.live = live;
      notify('progress');
    },

    // Stops the draft being written; it ends with its text so far. False
    // when there is nothing to stop.
    stop() {
      if (state.phase !== 'drafting' || state.stopping) return false;
      state.stopping = true;
      notify('stopping');
      api.stopDraft({ requestId: state.requestId }).catch(() => {}); // the draft's own answer says how it ended
      return true;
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

    // Shows the draft kept at `index` for this input; false when there is none.
    showVersion(index) {
      if (state.phase === 'drafting') return false;
      const stepped = stepVersion(state.versions, index, state.output);
      if (stepped === null) return false;
      const version = stepped.list[index];
      state.versions = stepped;
      state.draft = version.text;
      state.ending = version.ending;
      state.endingMessage = version.message;
      state.check = version.check ?? null;
      state.matchInstruction = version.matchInstruction ?? '';
      state.undoText = null;
      model.update({ output: version.output });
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
        live: '',
        ending: '',
        endingMessage: '',
        check: null,
        matchInstruction: '',
        versions: emptyVersions(),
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
  events.on(DRAFT_PROGRESS_EVENT, (payload) => model.progress(payload));
  return model;
}
