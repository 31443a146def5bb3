// Start-up: install the bridge, create the screen navigator, and open the
// wizard or the workspace depending on the stored configuration.
import { call, installBridge } from './bridge.js';
import { buildWorkspace } from './workspace.js';
import { buildWizard } from './wizard.js';
import { buildStartupError } from './startup_error.js';
import { installDragRegion } from './drag.js';
import { loadTables } from './tables.js';
import { createWorkspaceModel } from './workspace_model.js';
import { writeClipboard } from './dom.js';

// Every move between screens goes through here, so each screen is built
// afresh from freshly loaded data; the workspace's own state lives in its
// model, which outlives the screens. The settings are loaded the first time
// they open: most starts show the workspace and nothing else, the others the
// wizard, which comes with the page.
// A screen whose first data cannot be loaded is not drawn: the previous screen
// stays in place.
function keepPreviousScreen(failure) {
  console.warn('[page] screen could not load its data:', failure);
}

const buildSettings = async (...args) => (await import('./settings.js')).buildSettings(...args);

function createNavigator(mount, model) {
  const nav = {
    model,
    openWorkspace: () =>
      buildWorkspace(mount, { model, onOpenSettings: nav.openSettings }).catch(keepPreviousScreen),
    // `view`: the Settings view to open instead of the menu.
    openSettings: (view) =>
      buildSettings(mount, { view, model, onBack: nav.openWorkspace, onOpenHelp: nav.openHelp }).catch(
        keepPreviousScreen,
      ),
    openHelp: () =>
      buildWizard(mount, { mode: 'help', onComplete: nav.openWorkspace }).catch(keepPreviousScreen),
  };
  return nav;
}

// The moments of the start-up, as wall-clock milliseconds, sent with the
// first-paint report so that the desktop bench can show where the time went.
const wallClock = () => performance.timeOrigin + performance.now();
const startup = { script: wallClock() };

function reportFirstPaint() {
  startup.screen = wallClock();
  requestAnimationFrame(() => {
    startup.frame = wallClock();
    const [navigation] = performance.getEntriesByType?.('navigation') ?? [];
    const marks = { navigation: performance.timeOrigin, ...startup };
    if (navigation) marks.response = performance.timeOrigin + navigation.responseEnd;
    call('ReportFirstPaint', marks).catch(() => {});
  });
}

// An unreadable config.json would otherwise leave the window blank: the user
// gets the reason, the file's path and a way to try again.
// The first reads go out together: the page's tables with the configuration,
// while the kept workspace (`loaded`) is read alongside.
async function openFirstScreen(api, mount, nav, loaded) {
  const retry = () => openFirstScreen(api, mount, nav, loaded);
  const tables = loadTables(call);
  tables.catch(() => {}); // reported below, once the configuration is read
  let config;
  try {
    config = await api.getConfig();
  } catch (failure) {
    await buildStartupError(mount, { failure, configFailed: true, onRetry: retry });
    return;
  }
  try {
    await Promise.all([tables, loaded]);
    startup.data = wallClock();
    if (!config?.wizardCompleted) {
      await buildWizard(mount, { mode: 'first-run', onComplete: nav.openWorkspace });
    } else {
      await buildWorkspace(mount, { model: nav.model, onOpenSettings: nav.openSettings });
    }
  } catch (failure) {
    await buildStartupError(mount, { failure, configFailed: false, onRetry: retry });
  }
}

async function start() {
  const api = installBridge(window);
  const mount = document.getElementById('app');
  const model = createWorkspaceModel(api, { copy: writeClipboard });
  const nav = createNavigator(mount, model);
  installDragRegion(document);
  // What was typed in the last pause before closing is not lost.
  window.addEventListener('pagehide', () => model.flush());
  try {
    await openFirstScreen(api, mount, nav, model.load());
  } finally {
    reportFirstPaint();
  }
}

start();
