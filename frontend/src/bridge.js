// The one way the page reaches the desktop program. Each operation is posted
// to the native message handler, whose reply is the JSON text of the result;
// a failure arrives as the JSON text of {kind, message} (and retryAfter, in
// seconds, when the server asked for a wait), and calls reject with that
// record. Screens branch on the kind and show the message. Nothing that comes
// back is ever evaluated as script.

const HANDLER_NAME = 'tessalyRillo';

// API-object member -> bound operation. The page's screens call only these.
export const API_OPERATIONS = Object.freeze({
  getConfig: 'GetConfig',
  saveConfig: 'SaveConfig',
  getPersonality: 'GetPersonality',
  savePersonality: 'SavePersonality',
  keepLearnedFingerprint: 'KeepLearnedFingerprint',
  createDefaultPersonality: 'CreateDefaultPersonality',
  getDefaultPersonality: 'GetDefaultPersonality',
  importPersonality: 'ImportPersonality',
  chooseSampleFiles: 'ChooseSampleFiles',
  readSamples: 'ReadSamples',
  learnFingerprint: 'LearnFingerprint',
  listPersonas: 'ListPersonas',
  createPersona: 'CreatePersona',
  createPersonaPrepared: 'CreatePersonaPrepared',
  setActivePersona: 'SetActivePersona',
  deletePersona: 'DeletePersona',
  renamePersona: 'RenamePersona',
  listProviders: 'ListProviders',
  checkActiveProvider: 'CheckActiveProvider',
  checkProviderSettings: 'CheckProviderSettings',
  listProviderModels: 'ListProviderModels',
  describeEndpoint: 'DescribeEndpoint',
  generate: 'Generate',
  stopDraft: 'StopDraft',
  getAgentAccess: 'GetAgentAccess',
  listAgentClients: 'ListAgentClients',
  addToAgentClient: 'AddToAgentClient',
  removeFromAgentClient: 'RemoveFromAgentClient',
  listHistory: 'ListHistory',
  clearHistory: 'ClearHistory',
  searchHistory: 'SearchHistory',
  listHistoryPersonas: 'ListHistoryPersonas',
  deleteHistoryDraft: 'DeleteHistoryDraft',
  restoreHistoryDraft: 'RestoreHistoryDraft',
  keepHistoryDraft: 'KeepHistoryDraft',
  exportHistory: 'ExportHistory',
  getWorkspace: 'GetWorkspace',
  saveWorkspace: 'SaveWorkspace',
});

const listeners = new Map();

function nativeHandler() {
  return window.webkit?.messageHandlers?.[HANDLER_NAME] ?? null;
}

// A failure's message text: a record's message, or the text itself.
export function failureText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return failure == null ? '' : String(failure);
}

// The record a rejection carries. WebKit rejects with an Error or with the
// bare text depending on its version; anything that is not the native side's
// record (a thrown TypeError, say) becomes one of kind "generic".
export function failureRecord(failure) {
  const text = failureText(failure);
  let doc = null;
  try {
    doc = JSON.parse(text);
  } catch {
    doc = null;
  }
  if (doc === null || typeof doc !== 'object' || typeof doc.kind !== 'string' || typeof doc.message !== 'string') {
    return { kind: 'generic', message: text };
  }
  const record = { kind: doc.kind, message: doc.message };
  if (Number.isSafeInteger(doc.retryAfter) && doc.retryAfter > 0) record.retryAfter = doc.retryAfter;
  return record;
}

function parseReply(reply) {
  if (typeof reply !== 'string') return reply ?? null;
  return JSON.parse(reply);
}

// Calls one native operation by name; resolves with its parsed result and
// rejects with its failure record.
export function call(method, ...args) {
  const handler = nativeHandler();
  if (!handler) return Promise.reject({ kind: 'unavailable', message: 'The desktop program is not connected.' });
  let pending;
  try {
    pending = handler.postMessage({ method, args });
  } catch (err) {
    return Promise.reject(failureRecord(err));
  }
  return Promise.resolve(pending).then(
    (reply) => parseReply(reply),
    (err) => Promise.reject(failureRecord(err)),
  );
}

// Subscribes to a native event; returns a function that removes this callback.
export function eventsOn(name, callback) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(callback);
  return () => listeners.get(name)?.delete(callback);
}

// Drops every callback of the event.
export function eventsOff(name) {
  listeners.delete(name);
}

function dispatch(name, payload) {
  for (const callback of [...(listeners.get(name) ?? [])]) {
    try {
      callback(payload);
    } catch (err) {
      console.error(`[bridge] ${name} listener failed:`, err);
    }
  }
}

function receiveEvent(name, payloadJson) {
  let payload = payloadJson;
  if (typeof payloadJson === 'string') {
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      console.warn(`[bridge] ${name}: payload is not JSON`);
      return;
    }
  }
  dispatch(name, payload);
}

function buildApi() {
  const api = {};
  for (const [member, operation] of Object.entries(API_OPERATIONS)) {
    api[member] = (...args) => call(operation, ...args);
  }
  return Object.freeze(api);
}

// Installs the API object, the event entry point the native side calls, and
// the generic bridge that tests and the update control use.
export function installBridge(win = window) {
  win.tessalyRillo = buildApi();
  win.__tessalyRilloEvent = receiveEvent;
  win.__tessalyRilloBridge = Object.freeze({ call, eventsOn, eventsOff });
  return win.tessalyRillo;
}
