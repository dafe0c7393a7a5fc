// Toasts and the question dialog.

let toastTimer = null;   // pending time-out that hides the toast

function toast(text) {
  const element = $('#toast');
  element.textContent = text;
  element.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => element.classList.remove('show'), TOAST_MS);
}

// The question dialog. One question at a time: a question asked while
// another is open waits for it.
let dialogQueue = Promise.resolve();

function askAction(options) {
  const next = dialogQueue.then(() => openQuestion(options));
  dialogQueue = next.catch(() => '');
  return next;
}

function openQuestion({ title, text, ok, cancel = true, extra = '' }) {
  const dialog = $('#confirm-modal');
  const okButton = $('#confirm-ok');
  const cancelButton = $('#confirm-cancel');
  const extraButton = $('#confirm-extra');
  $('#confirm-title').textContent = title;
  $('#confirm-text').textContent = text;
  okButton.textContent = ok;
  okButton.className = 'btn ' + (extra ? 'btn-ghost' : 'btn-primary');
  cancelButton.hidden = cancel === false;
  cancelButton.textContent = cancel === true ? 'Отмена' : String(cancel);
  dialog.classList.toggle('modal-wide', !!extra);
  extraButton.hidden = !extra;
  extraButton.textContent = extra || '';
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true });
    dialog.showModal();
  });
}

async function confirmAction(options) {
  return (await askAction(options)) === 'ok';
}

function questionOpen() {
  return $('#confirm-modal').open;
}
