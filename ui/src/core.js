'use strict';
// Core of the launcher's page: the bridge, events, the state snapshot and the
// switch between views. Everything the page knows lives in memory for the life
// of the page; every request goes through a launcher command.

const $ = (selector, root) => (root || document).querySelector(selector);
const $$ = (selector, root) => Array.from((root || document).querySelectorAll(selector));

const bridge = window.shell;

let app = null;          // last StateSnapshot

function escapeHtml(value) {
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Text of a failed command: its message, or the shell's own error text. A
// failure without either (or with only white space) is told by `fallback` (the
// view's own words for the failed command, when it has some), else by its code,
// else in general words: never a blank text, never an object's name.
const FAILED_TEXT = 'Не удалось выполнить действие';

function isBlank(text) {
  return text.trim() === '';
}

function errorText(error, fallback = '') {
  if (error && typeof error === 'object') {
    if (typeof error.message === 'string' && !isBlank(error.message)) return error.message;
  } else if (error !== undefined && error !== null && !isBlank(String(error))) {
    return String(error);
  }
  const code = errorCode(error);
  return fallback || (typeof code === 'string' && !isBlank(code) ? code : FAILED_TEXT);
}

// Site data arrives as it was sent: a record is a plain object, and a field that
// is not a text reads as an empty one.
function isRecord(value) {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function textOr(value) {
  return typeof value === 'string' ? value : '';
}

function errorCode(error) {
  return error && typeof error === 'object' ? error.code : undefined;
}

// One formatter for the page's life: building one costs milliseconds, and a
// news list may hold thousands of dates.
const DATE_FORMAT = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long' });

function formatDate(ms) {
  return DATE_FORMAT.format(ms);
}

// Commands asked so far, and how many of them have had their answer (either
// way). Tests read it to know that the page has heard back from everything it
// asked before they check that nothing else followed.
const commandCount = { asked: 0, answered: 0 };

function invoke(command, args) {
  commandCount.asked += 1;
  let answer;
  try {
    answer = bridge.core.invoke(command, args || {});
  } catch (error) {
    // A bridge that throws before sending has answered already: a failure
    // like any other.
    answer = Promise.reject(error);
  }
  const settled = () => { commandCount.answered += 1; };
  answer.then(settled, settled);
  return answer;
}

// Late answers. By the time an answer comes the page may have asked again or
// moved on; such an answer is dropped. Where asking again before the answer
// would only repeat the question, one ask at a time is enough.

// A series of asks of which only the newest counts: `latest()` answers a
// function that starts an ask and answers its check, true until the next ask
// starts.
function latest() {
  let asks = 0;
  return () => {
    const ask = ++asks;
    return () => ask === asks;
  };
}

// An ask for what the view has chosen (a page, a server): its check is true
// while `choice()` answers `chosen`, by default what it answers now. Choosing
// something else and then the same again makes the check true again.
function whileChosen(choice, chosen = choice()) {
  return () => choice() === chosen;
}

// Runs `load` one at a time: a call while a load is under way does nothing
// (its promise resolves at once). `busy` is true from the start of a load to
// its end; `drawn`, when given, is called as a load starts and again once it
// has ended without throwing, so that a view can show that it loads.
function once(load, drawn = () => {}) {
  const run = async () => {
    if (run.busy) return;
    run.busy = true;
    drawn();
    try {
      await load();
    } finally {
      run.busy = false;
    }
    drawn();
  };
  run.busy = false;
  return run;
}

// Listens to a program event; the handler gets the event's value.
function listen(name, handler) {
  return bridge.event.listen(name, (event) => {
    const payload = event && typeof event === 'object' &&
      Object.prototype.hasOwnProperty.call(event, 'payload') ? event.payload : event;
    handler(payload);
  });
}

// Invokes a command that answers a StateSnapshot and applies it.
async function call(command, args) {
  try {
    apply(await invoke(command, args));
    return true;
  } catch (error) {
    toast(errorText(error));
    return false;
  }
}

function apply(view) {
  app = view;
  renderServers();
  renderDock();
  renderSettings();
}

const pageEntry = {
  news: () => { showPressedChip(); renderArticle(); },
  wiki: () => loadWiki(),
  rules: () => loadRules(),
  screenshots: () => refreshScreenshots(),
  mods: () => refreshUserMods(),
  settings: () => { if (settingsView.tab === 'game') refreshGameSettings(); },
};

function showPage(name) {
  document.body.dataset.page = name;
  for (const section of $$('.page')) section.hidden = section.dataset.page !== name;
  for (const button of $$('.nav-btn')) {
    if (button.dataset.target === name) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  const entry = pageEntry[name];
  if (entry) entry();
}

function folderAction(command) {
  invoke(command).catch((error) => toast(errorText(error)));
}

document.addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  if (!target.closest('#server-switch') && menuOpen()) setMenuOpen(false);
  const page = target.closest('[data-target]');
  if (page) showPage(page.dataset.target);
});

// Pictures stay inside the page.
document.addEventListener('dragstart', (event) => {
  if (event.target instanceof HTMLImageElement) event.preventDefault();
});
