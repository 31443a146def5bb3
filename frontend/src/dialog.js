// A small in-page dialog that asks the user to choose: modal, keyboard
// operable (Tab stays inside, Escape cancels), and focus returns to where it
// was when it closes.
import { escapeHtml } from './text.js';

let open = null;

function dialogMarkup({ title, message, choices }) {
  const buttons = choices
    .map(
      (c) =>
        `<button type="button" class="btn ${c.primary ? 'btn-primary' : 'btn-secondary'}" data-choice="${escapeHtml(c.id)}"
          id="dialog-choice-${escapeHtml(c.id)}">${escapeHtml(c.label)}</button>`,
    )
    .join('');
  return `
    <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="dialog-title"
      aria-describedby="dialog-message" id="dialog">
      <h2 class="dialog-title" id="dialog-title">${escapeHtml(title)}</h2>
      <p class="dialog-message" id="dialog-message">${escapeHtml(message)}</p>
      <div class="dialog-actions">${buttons}</div>
    </div>`;
}

function trapTab(event, dialog) {
  const buttons = [...dialog.querySelectorAll('button')];
  const at = buttons.indexOf(document.activeElement);
  const next = event.shiftKey ? at - 1 : at + 1;
  event.preventDefault();
  buttons[(next + buttons.length) % buttons.length].focus();
}

// Shows the dialog and resolves with the id of the chosen button, or with
// `cancelId` when Escape is pressed. `choices`: [{ id, label, primary }];
// the one named by `focusId` (else the first) has focus.
export function askChoice({ title, message, choices, cancelId, focusId = choices[0]?.id }) {
  open?.close(cancelId);
  const returnFocus = document.activeElement;
  const backdrop = document.createElement('div');
  backdrop.className = 'dialog-backdrop';
  backdrop.innerHTML = dialogMarkup({ title, message, choices });
  document.body.appendChild(backdrop);
  const dialog = backdrop.querySelector('.dialog');
  // The page behind cannot be clicked or reached by Tab while the dialog asks.
  const page = document.getElementById('app');
  if (page) page.inert = true;

  return new Promise((resolve) => {
    const close = (choice) => {
      document.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      if (page) page.inert = false;
      open = null;
      if (returnFocus instanceof HTMLElement && returnFocus.isConnected) returnFocus.focus();
      resolve(choice);
    };
    // Caught before anything else on the page: while the dialog is open,
    // its keys belong to it alone.
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        close(cancelId);
      } else if (event.key === 'Tab') {
        event.stopPropagation();
        trapTab(event, dialog);
      }
    };
    document.addEventListener('keydown', onKey, true);
    dialog.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-choice]');
      if (button) close(button.dataset.choice);
    });
    open = { close };
    (dialog.querySelector(`#dialog-choice-${CSS.escape(focusId)}`) ?? dialog.querySelector('button'))?.focus();
  });
}

// A yes-or-cancel question: resolves true when `action` (its button's id is
// `actionId`) is chosen. With `safeFocus`, Cancel has focus so that a stray
// Enter changes nothing.
export async function askConfirm({ title, message, action, actionId, safeFocus = false }) {
  const choice = await askChoice({
    title,
    message,
    choices: [
      { id: actionId, label: action, primary: true },
      { id: 'cancel', label: 'Cancel' },
    ],
    cancelId: 'cancel',
    focusId: safeFocus ? 'cancel' : actionId,
  });
  return choice === actionId;
}
