// Toasts and the question dialog.

const notices = {
  toastTimer: null,             // pending time-out that hides the toast
  questions: Promise.resolve(), // settles once the last question asked is answered
};

function toast(text) {
  const element = $('#toast');
  element.textContent = text;
  element.classList.add('show');
  clearTimeout(notices.toastTimer);
  notices.toastTimer = setTimeout(() => element.classList.remove('show'), TOAST_MS);
}

// The question dialog. One question at a time: a question asked while
// another is open waits for it.
function askAction(options) {
  const next = notices.questions.then(() => openQuestion(options));
  notices.questions = next.catch(() => '');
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
