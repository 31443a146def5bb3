import { headerMarkup, setMarkup } from './dom.js';

export async function buildWizard(mount, { onComplete }) {
  setMarkup(mount, `${headerMarkup()}<main class="screen-body"><section class="card"><h1 class="view-title">Write in your voice</h1><button class="btn btn-primary" id="wizard-next">Continue</button></section></main>`);
  mount.querySelector('#wizard-next').addEventListener('click', () => onComplete());
}
