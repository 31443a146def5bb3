import { headerMarkup, setMarkup } from './dom.js';

export async function buildWorkspace(mount, { onOpenSettings }) {
  await window.tessalyRillo.getConfig();
  setMarkup(mount, `${headerMarkup()}<main class="screen-body"><button class="btn" id="settings-btn">Settings</button></main>`);
  mount.querySelector('#settings-btn').addEventListener('click', () => onOpenSettings());
}
