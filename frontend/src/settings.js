import { backButton, headerMarkup, setMarkup } from './dom.js';

export async function buildSettings(mount, { onBack }) {
  await window.tessalyRillo.getConfig();
  setMarkup(mount, `${headerMarkup()}<main class="screen-body"><section class="card" id="settings-card"><h1 class="view-title">Settings</h1>${backButton('settings-back')}</section></main>`);
  mount.querySelector('#settings-back').addEventListener('click', () => onBack());
}
