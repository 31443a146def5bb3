// Start-up: install the bridge, create the screen navigator, and open the
// wizard or the workspace depending on the stored configuration.
import { call, installBridge } from './bridge.js';
import { buildWorkspace } from './workspace.js';
import { buildSettings } from './settings.js';
import { buildWizard } from './wizard.js';
import { buildStartupError } from './startup_error.js';
import { installDragRegion } from './drag.js';
import { loadTables } from './tables.js';

// Every move between screens goes through here, so each screen is built
// afresh from freshly loaded data.
// A screen whose first data cannot be loaded is not drawn: the previous screen
// stays in place.
function keepPreviousScreen(failure) {
  console.warn('[page] screen could not load its data:', failure);
}

function createNavigator(mount) {
  const nav = {
    openWorkspace: () =>
      buildWorkspace(mount, { onOpenSettings: nav.openSettings }).catch(keepPreviousScreen),
    openSettings: () =>
      buildSettings(mount, { onBack: nav.openWorkspace, onOpenHelp: nav.openHelp }).catch(
        keepPreviousScreen,
      ),
    openHelp: () =>
      buildWizard(mount, { mode: 'help', onComplete: nav.openWorkspace }).catch(keepPreviousScreen),
  };
  return nav;
}

function reportFirstPaint() {
  requestAnimationFrame(() => {
    call('ReportFirstPaint').catch(() => {});
  });
}

// An unreadable config.json would otherwise leave the window blank: the user
// gets the reason, the file's path and a way to try again.
async function openFirstScreen(api, mount, nav) {
  const retry = () => openFirstScreen(api, mount, nav);
  let config;
  try {
    config = await api.getConfig();
  } catch (failure) {
    await buildStartupError(mount, { failure, configFailed: true, onRetry: retry });
    return;
  }
  try {
    await loadTables(call);
    if (!config?.wizardCompleted) {
      await buildWizard(mount, { mode: 'first-run', onComplete: nav.openWorkspace });
    } else {
      await buildWorkspace(mount, { onOpenSettings: nav.openSettings });
    }
  } catch (failure) {
    await buildStartupError(mount, { failure, configFailed: false, onRetry: retry });
  }
}

async function start() {
  const api = installBridge(window);
  const mount = document.getElementById('app');
  const nav = createNavigator(mount);
  installDragRegion(document);
  try {
    await openFirstScreen(api, mount, nav);
  } finally {
    reportFirstPaint();
  }
}

start();
