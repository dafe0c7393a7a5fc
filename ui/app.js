'use strict';
// The launcher's page: core, dock, server switch, settings and the views.
// Everything the page knows lives in memory for the life of the page; every
// request goes through a launcher command.

// ---------------------------------------------------------------- core

const $ = (selector, root) => (root || document).querySelector(selector);
const $$ = (selector, root) => Array.from((root || document).querySelectorAll(selector));

const bridge = window.shell;

let app = null;          // last StateSnapshot
let toastTimer = null;   // pending time-out that hides the toast

function escapeHtml(value) {
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Text of a failed command: its message, or the shell's own error text.
function errorText(error) {
  if (error && typeof error === 'object') {
    if (typeof error.message === 'string' && error.message !== '') return error.message;
    return String(error);
  }
  return String(error);
}

function errorCode(error) {
  return error && typeof error === 'object' ? error.code : undefined;
}

function formatDate(ms) {
  return new Date(ms).toLocaleDateString('ru-RU', { day: 'numeric', month: 'long' });
}

function invoke(command, args) {
  return bridge.core.invoke(command, args || {});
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
  news: () => renderArticle(),
  wiki: () => loadWiki(),
  rules: () => loadRules(),
  screenshots: () => refreshScreenshots(),
  mods: () => refreshUserMods(),
  settings: () => { if (settingsTab === 'game') refreshGameSettings(); },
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

function spawnEmbers() {
  const layer = $('#backdrop .embers');
  const random = (low, high) => low + Math.random() * (high - low);
  for (let i = 0; i < EMBER_COUNT; i++) {
    const ember = document.createElement('span');
    ember.className = 'ember';
    ember.style.left = random(0, 100).toFixed(2) + '%';
    ember.style.setProperty('--size', random(1.5, 4).toFixed(2) + 'px');
    ember.style.setProperty('--dur', random(9, 21).toFixed(2) + 's');
    ember.style.setProperty('--delay', (-random(0, 20)).toFixed(2) + 's');
    ember.style.setProperty('--drift', random(-60, 60).toFixed(1) + 'px');
    ember.style.setProperty('--alpha', random(0.35, 0.95).toFixed(2));
    layer.appendChild(ember);
  }
}

// -------------------------------------------------- server switch (dock)

let pings = {};
let statuses = {};
let pingBusy = false;
let statusBusy = false;

function selectedServer() {
  if (!app) return null;
  return app.servers.find((server) => server.id === app.settings.selectedServer) || null;
}

function usesProxy(server) {
  return !!(app && app.settings.useProxy && server && server.proxyAddress);
}

function serverRoutes(server) {
  const routes = [{ name: server.name, address: server.directAddress, proxy: false }];
  if (server.proxyAddress) {
    routes.push({ name: server.name + ', прокси в России', address: server.proxyAddress, proxy: true });
  }
  return routes;
}

const LOCK_ICON = '<svg class="icon lock" viewBox="0 0 12 12" aria-hidden="true">' +
  '<rect x="2.5" y="5.5" width="7" height="5" rx="1"/><path d="M4 5.5V4a2 2 0 0 1 4 0v1.5"/></svg>';

function setMenuOpen(open) {
  $('#server-menu').hidden = !open;
  $('#server-toggle').setAttribute('aria-expanded', open ? 'true' : 'false');
}

function menuOpen() {
  return !$('#server-menu').hidden;
}

function renderServers() {
  if (!app) return;
  const server = selectedServer();
  const proxy = usesProxy(server);
  const toggle = $('#server-toggle');
  $('#server-current').textContent = server ? server.name + (proxy ? ', прокси' : '') : '';
  toggle.hidden = false;
  toggle.disabled = !!app.runningServer || modSync !== null;
  if (app.runningServer) setMenuOpen(false);

  let html = '';
  for (const row of app.servers) {
    for (const route of serverRoutes(row)) {
      const selected = server && row.id === server.id && route.proxy === proxy;
      const locked = !row.access;
      let details;
      if (locked) {
        details = LOCK_ICON + '<span>Нет доступа</span>';
      } else if (!route.address) {
        details = '<span>Адрес не задан</span>';
      } else {
        details = '<span class="server-address">' + escapeHtml(route.address) + '</span>' +
          '<span class="ping-slot" data-ping-server="' + escapeHtml(row.id) + '" data-ping-proxy="' + route.proxy + '"></span>' +
          '<span class="online-slot" data-online-server="' + escapeHtml(row.id) + '"></span>';
      }
      html += '<button class="server-option' + (locked ? ' locked' : '') + '" type="button" role="option"' +
        ' data-server="' + escapeHtml(row.id) + '" data-proxy="' + route.proxy + '"' +
        ' aria-selected="' + (selected ? 'true' : 'false') + '"' +
        (locked ? ' aria-disabled="true"' : '') + '>' +
        '<span class="server-option-name">' + escapeHtml(route.name) + '</span>' +
        '<span class="server-option-details">' + details + '</span></button>';
    }
  }
  $('#server-menu').innerHTML = html;

  const currentPing = $('#current-ping');
  const currentOnline = $('#current-online');
  currentPing.dataset.pingServer = server ? server.id : '';
  currentPing.dataset.pingProxy = String(proxy);
  currentOnline.dataset.onlineServer = server ? server.id : '';
  renderPing();
}

function renderPing() {
  for (const slot of $$('[data-ping-server]')) {
    const ping = pings[slot.dataset.pingServer];
    if (!ping) { slot.textContent = ''; continue; }
    const time = slot.dataset.pingProxy === 'true' ? ping.proxy : ping.direct;
    slot.textContent = '· ' + (time === null || time === undefined ? 'нет ответа' : time + ' мс');
  }
  for (const slot of $$('[data-online-server]')) {
    const status = statuses[slot.dataset.onlineServer];
    if (!status) { slot.textContent = ''; continue; }
    let text;
    if (!status.online) text = 'не в сети';
    else if (status.players === null || status.players === undefined) text = 'в сети';
    else text = status.players + ' из ' + status.max + ' игроков';
    slot.textContent = ' · ' + text;
  }
}

function pollingPaused() {
  return document.hidden || !!(app && app.runningServer);
}

async function refreshPing() {
  if (pingBusy || pollingPaused()) return;
  pingBusy = true;
  try {
    const rows = await invoke('ping_servers');
    const next = {};
    for (const row of rows) next[row.id] = row;
    pings = next;
    renderPing();
  } catch (error) {
    // The previous numbers stay until the next tick.
  } finally {
    pingBusy = false;
  }
}

async function refreshStatus() {
  if (statusBusy || pollingPaused()) return;
  statusBusy = true;
  try {
    const rows = await invoke('server_status');
    const next = {};
    for (const row of rows) next[row.id] = row;
    statuses = next;
    renderPing();
  } catch (error) {
    // The previous statuses stay.
  } finally {
    statusBusy = false;
  }
}

function onServerOption(option) {
  if (option.classList.contains('locked')) {
    toast('Этот сервер доступен только тестерам');
    return;
  }
  setMenuOpen(false);
  $('#server-toggle').focus();
  const id = option.dataset.server;
  const proxy = option.dataset.proxy === 'true';
  const server = selectedServer();
  if (server && server.id === id && usesProxy(server) === proxy) return;
  call('select_server', { id, proxy });
}

// ------------------------------------------------------ play button (dock)

let modSync = null;   // null, or the last progress of the page's own sync_mods

function gameTitle() {
  return app.game.version ? 'Vintage Story ' + app.game.version : 'Vintage Story';
}

function progressText() {
  if (!modSync || modSync.phase !== 'download') return 'Проверяем моды сервера';
  const mb = (bytes) => Math.round(bytes / 1048576);
  return modSync.file + ': ' + mb(modSync.done) + ' из ' + mb(modSync.total) + ' МБ';
}

function dockState() {
  const server = selectedServer();
  if (modSync !== null) {
    return { state: 'running', label: 'Обновление', disabled: true, infoLabel: 'Моды сервера', infoValue: progressText() };
  }
  if (app.runningServer) {
    return { state: 'running', label: 'Игра запущена', disabled: true, infoLabel: 'Сервер', infoValue: server ? server.name : '' };
  }
  if (app.game.path === null || app.game.path === undefined) {
    return { state: 'idle', label: 'Указать игру', disabled: false, infoLabel: 'Vintage Story не найдена', infoValue: 'Выберите папку, куда установлена игра' };
  }
  if (!server || !server.address) {
    return { state: 'unavailable', label: 'Играть', disabled: true, infoLabel: gameTitle(), infoValue: 'Адрес этого сервера пока не задан' };
  }
  return { state: 'idle', label: 'Играть', disabled: false, infoLabel: gameTitle(), infoValue: app.game.path };
}

function renderDock() {
  if (!app) return;
  const row = dockState();
  const button = $('#play-btn');
  button.dataset.state = row.state;
  button.disabled = row.disabled;
  $('#play-label').textContent = row.label;
  $('#dock-info-label').textContent = row.infoLabel;
  const value = $('#dock-info-value');
  value.textContent = row.infoValue;
  value.title = row.infoValue;
}

function onPlay() {
  if (!app) return;
  if (app.game.path === null || app.game.path === undefined) {
    call('choose_game_folder');
    return;
  }
  launchGame();
}

async function syncMods() {
  modSync = { phase: 'check' };
  renderServers();
  renderDock();
  let result;
  let failure = null;
  try {
    result = await invoke('sync_mods');
  } catch (error) {
    failure = error;
  }
  modSync = null;
  renderServers();
  renderDock();

  if (failure === null) {
    if (result && result.fallback) {
      toast('Сайт недоступен, моды сверены с Google Диском. Обновлено: ' + result.updated);
    } else if (result && (result.updated || result.removed)) {
      toast('Моды обновлены: ' + (result.updated + result.removed));
    }
    return true;
  }
  if (errorCode(failure) === 'mods_password') {
    return confirmAction({
      title: 'Нужен пароль сервера',
      text: errorText(failure) + '. Укажите его в настройках лаунчера: он нужен и для скачивания модов. Можно запустить игру с уже скачанными модами, но сервер может не пустить.',
      ok: 'Запустить так',
    });
  }
  return confirmAction({
    title: 'Не удалось обновить моды',
    text: errorText(failure) + '. Можно запустить игру с уже скачанными модами, но сервер может не пустить или игра поведёт себя странно.',
    ok: 'Запустить так',
  });
}

async function launchGame() {
  for (;;) {
    if (!(await syncMods())) return;
    try {
      apply(await invoke('launch'));
      closeMapFrame();
      return;
    } catch (error) {
      if (errorCode(error) !== 'game_running') {
        toast(errorText(error));
        return;
      }
    }
    const answer = await askAction({
      title: 'Игра уже открыта',
      text: 'Закройте Vintage Story и попробуйте снова. Иначе подключение уйдёт в открытую игру, с её модами и настройками. Если закрыть игру принудительно, несохранённое в ней пропадёт.',
      ok: 'Попробовать снова',
      extra: 'Закрыть принудительно',
    });
    if (answer === 'extra') {
      try {
        await invoke('force_close_game');
      } catch (error) {
        toast(errorText(error));
        return;
      }
    } else if (answer !== 'ok') {
      return;
    }
  }
}

function onModsProgress(progress) {
  if (modSync === null) return;
  modSync = progress;
  renderDock();
}

async function onGameExited(exit) {
  apply(await invoke('get_state'));
  if (exit && exit.success) return;
  await askAction({
    title: 'Игра завершилась с ошибкой',
    text: 'Подробности в журнале: ' + (exit ? exit.logPath : ''),
    ok: 'Понятно',
    cancel: false,
  });
}

// ----------------------------------------------- settings: launcher tab

let settingsTab = 'launcher';

function renderSettings() {
  if (!app) return;
  const path = $('#settings-path');
  path.textContent = app.game.path === null || app.game.path === undefined ? 'Не выбрана' : app.game.path;
  path.title = path.textContent;
  document.body.classList.toggle('no-embers', !app.settings.embers);
  $('#embers').checked = !!app.settings.embers;
  $('#hide-on-launch').checked = !!app.settings.minimizeOnLaunch;
  const args = $('#launch-args');
  if (document.activeElement !== args) args.value = app.settings.launchArgs;

  const restricted = app.servers.filter((server) => server.restricted);
  $('#settings-servers').hidden = restricted.length === 0;
  const rows = $('#server-passwords');
  if (rows.contains(document.activeElement)) return;
  rows.innerHTML = restricted.map((server) => {
    const id = escapeHtml(server.id);
    return '<div class="row">' +
      '<div class="row-text">' +
        '<label class="row-label" for="password-' + id + '">Пароль: ' + escapeHtml(server.name) + '</label>' +
        '<div class="row-hint">' + (server.hasPassword ? 'Сохранён на этом компьютере' : 'Если сервер его требует') + '</div>' +
      '</div>' +
      '<div class="row-control password-control">' +
        '<input id="password-' + id + '" class="field" type="password" autocomplete="off" spellcheck="false" data-password="' + id + '">' +
        '<button class="btn btn-ghost" type="button" data-save-password="' + id + '">Сохранить</button>' +
      '</div></div>';
  }).join('');
}

function showSettingsTab(tab) {
  settingsTab = tab;
  for (const chip of $$('[data-settings-tab]')) {
    chip.setAttribute('aria-pressed', chip.dataset.settingsTab === tab ? 'true' : 'false');
  }
  $('#settings-launcher').hidden = tab !== 'launcher';
  $('#settings-game').hidden = tab !== 'game';
  if (tab === 'game') refreshGameSettings();
}

async function savePassword(button) {
  const id = button.dataset.savePassword;
  const field = $$('[data-password]', $('#server-passwords')).find((input) => input.dataset.password === id);
  const password = field ? field.value : '';
  button.blur();
  if (await call('set_server_password', { id, password })) {
    toast(password !== '' ? 'Пароль сохранён' : 'Пароль удалён');
  }
}

async function clearCache() {
  const confirmed = await confirmAction({
    title: 'Очистить кеш игры и модов?',
    text: 'Игра заново распакует моды, поэтому следующий запуск будет дольше.',
    ok: 'Очистить',
  });
  if (!confirmed) return;
  try {
    const freed = await invoke('clear_cache');
    toast('Кеш очищен, освобождено ' + Math.round(freed / 1048576) + ' МБ');
  } catch (error) {
    toast(errorText(error));
  }
}

// --------------------------------------------------- settings: game tab

let gameSettings = null;

async function refreshGameSettings() {
  try {
    gameSettings = await invoke('get_client_settings');
    renderGameSettings();
  } catch (error) {
    toast(errorText(error));
  }
}

function settingText(entry, value) {
  return Math.round(value * entry.scale * 100) / 100 + entry.unit;
}

function settingControl(entry, value, locked) {
  const key = escapeHtml(entry.key);
  const label = escapeHtml(entry.label);
  const disabled = locked ? ' disabled' : '';
  if (entry.kind === 'bool') {
    return '<input class="switch" type="checkbox" role="switch" data-setting="' + key + '" aria-label="' + label + '"' +
      (value ? ' checked' : '') + disabled + '>';
  }
  if (entry.options && entry.options.length) {
    return '<select class="select" data-setting="' + key + '" aria-label="' + label + '"' + disabled + '>' +
      entry.options.map(([id, text]) => '<option value="' + Number(id) + '"' + (Number(id) === value ? ' selected' : '') + '>' +
        escapeHtml(text) + '</option>').join('') + '</select>';
  }
  return '<span class="range-control">' +
    '<input class="range" type="range" data-setting="' + key + '" aria-label="' + label + '"' +
    ' min="' + Number(entry.min) + '" max="' + Number(entry.max) + '" step="' + Number(entry.step) + '"' +
    ' value="' + Number(value) + '"' + disabled + '>' +
    '<output class="range-value">' + escapeHtml(settingText(entry, value)) + '</output></span>';
}

function paintRange(input) {
  const min = Number(input.min);
  const max = Number(input.max);
  const fraction = max > min ? (Number(input.value) - min) / (max - min) : 0;
  input.style.setProperty('--fill', (Math.min(1, Math.max(0, fraction)) * 100).toFixed(2) + '%');
}

function renderGameSettings() {
  if (!gameSettings) return;
  const search = $('#game-settings-search').value.trim().toLowerCase();
  const { catalog, values, locked } = gameSettings;
  $('#game-settings-note').hidden = !locked;
  const groups = new Map();
  for (const entry of catalog) {
    if (search && !entry.label.toLowerCase().includes(search)) continue;
    if (!groups.has(entry.group)) groups.set(entry.group, []);
    groups.get(entry.group).push(entry);
  }
  const list = $('#game-settings-list');
  if (groups.size === 0) {
    list.innerHTML = '<p class="muted">Ничего не найдено.</p>';
    return;
  }
  let html = '';
  for (const [group, entries] of groups) {
    html += '<div class="group"><h2 class="group-title">' + escapeHtml(group) + '</h2>';
    for (const entry of entries) {
      html += '<div class="row"><div class="row-text"><div class="row-label">' + escapeHtml(entry.label) + '</div>' +
        (entry.hint ? '<div class="row-hint">' + escapeHtml(entry.hint) + '</div>' : '') +
        '</div><div class="row-control">' + settingControl(entry, values[entry.key], locked) + '</div></div>';
    }
    html += '</div>';
  }
  list.innerHTML = html;
  for (const input of $$('.range', list)) paintRange(input);
}

function catalogEntry(key) {
  return gameSettings ? gameSettings.catalog.find((entry) => entry.key === key) : undefined;
}

function onSettingInput(input) {
  const entry = catalogEntry(input.dataset.setting);
  if (!entry || input.type !== 'range') return;
  paintRange(input);
  const output = input.parentElement.querySelector('.range-value');
  if (output) output.textContent = settingText(entry, Number(input.value));
}

async function onSettingChange(input) {
  const key = input.dataset.setting;
  const value = input.type === 'checkbox' ? input.checked : Number(input.value);
  try {
    await invoke('set_client_setting', { key, value, both: $('#game-settings-both').checked });
    if (gameSettings) gameSettings.values[key] = value;
  } catch (error) {
    toast(errorText(error));
    refreshGameSettings();
  }
}

// ------------------------------------------------------ site content

const ARTICLE_TAGS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'UL', 'OL', 'LI', 'STRONG', 'B', 'EM', 'I', 'U', 'S',
  'BLOCKQUOTE', 'CODE', 'PRE', 'BR', 'HR', 'A', 'IMG', 'DIV', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD']);
const ARTICLE_DROPPED = new Set(['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT', 'EMBED', 'FORM', 'VIDEO', 'AUDIO']);

function parseHtml(html) {
  return new DOMParser().parseFromString(String(html), 'text/html');
}

function articleImageUrl(source) {
  if (/^https?:\/\//i.test(source)) return source;
  if (/^[a-z][a-z0-9+.-]*:/i.test(source)) return null;
  return SITE + '/' + source.replace(/^(?:\/|\.\/|\.\.\/)+/, '');
}

function articleLinkUrl(target) {
  let match = /^corvanewiki:([^/]*)\/(.*)$/i.exec(target);
  if (match) return SITE + '/wiki/?c=' + encodeURIComponent(match[1]) + '&p=' + encodeURIComponent(match[2]);
  match = /^corvanearticle:(\d+)$/i.exec(target);
  if (match) return SITE + '/articles/view/' + match[1];
  if (/^https?:\/\//i.test(target)) return target;
  if (target.startsWith('/') && !target.startsWith('//')) return SITE + target;
  return null;
}

function copyArticleNodes(source, target) {
  for (const node of Array.from(source.childNodes)) {
    if (node.nodeType === Node.TEXT_NODE) {
      target.appendChild(document.createTextNode(node.nodeValue));
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const tag = node.tagName.toUpperCase();
    if (ARTICLE_DROPPED.has(tag)) continue;
    if (!ARTICLE_TAGS.has(tag)) {
      copyArticleNodes(node, target);
      continue;
    }
    const copy = document.createElement(tag);
    if (tag === 'IMG') {
      const url = articleImageUrl(node.getAttribute('src') || '');
      if (url === null) continue;
      copy.src = url;
      copy.alt = node.getAttribute('alt') || '';
      copy.loading = 'lazy';
    } else if (tag === 'A') {
      const url = articleLinkUrl(node.getAttribute('href') || '');
      if (url !== null) copy.href = url;
    }
    copyArticleNodes(node, copy);
    target.appendChild(copy);
  }
}

function onArticleClick(event) {
  const link = event.target.closest('a');
  if (!link) return;
  event.preventDefault();
  const href = link.getAttribute('href');
  if (!href) return;
  const siteLink = link.classList.contains('article-site-link');
  let pathAndQuery = href;
  try {
    const url = new URL(href);
    pathAndQuery = url.pathname + url.search;
  } catch (error) { /* keep the text as it is */ }
  const wiki = /\/wiki\/\?c=[^&]*&p=([^&#]*)/.exec(pathAndQuery);
  if (wiki && !siteLink) {
    let slug = wiki[1];
    try { slug = decodeURIComponent(slug); } catch (error) { /* keep the raw slug */ }
    openWikiPage(slug);
    return;
  }
  const article = /\/articles\/view\/(\d+)/.exec(pathAndQuery);
  if (article && !siteLink && newsItem(article[1])) {
    openNews(article[1]);
    return;
  }
  invoke('open_url', { url: href }).catch((error) => toast(errorText(error)));
}

function siteLinkHtml(url) {
  return '<a class="btn btn-ghost article-site-link" href="' + escapeHtml(url) + '">Читать на сайте</a>';
}

// ---------------------------------------------------------- home, news

let news = null;
let newsFailed = false;
let newsFilter = 'all';
let currentNewsId = null;
let renderedNewsId = null;
const articleBodies = new Map();

function newsTag(item) {
  return item.category ? item.category : 'Новости';
}

function newsDate(item) {
  return formatDate(item.created * 1000);
}

function newsItem(id) {
  return news ? news.find((item) => String(item.id) === String(id)) : undefined;
}

function newsStatusText() {
  return newsFailed ? 'Не удалось загрузить новости. Проверьте подключение к интернету.' : 'Загружаем новости…';
}

function renderHomeNews() {
  const list = $('#home-news-list');
  if (news === null) {
    list.innerHTML = '<p class="muted">' + escapeHtml(newsStatusText()) + '</p>';
    return;
  }
  list.innerHTML = news.slice(0, 3).map((item) =>
    '<button class="home-news-item" type="button" data-news="' + escapeHtml(item.id) + '">' +
      '<span class="news-meta">' + escapeHtml(newsDate(item) + ', ' + newsTag(item).toLowerCase()) + '</span>' +
      '<span class="news-title">' + escapeHtml(item.title) + '</span></button>').join('');
}

function renderNewsFilters() {
  const tags = ['all'];
  for (const item of news || []) if (!tags.includes(newsTag(item))) tags.push(newsTag(item));
  $('#news-filters').innerHTML = tags.map((tag) =>
    '<button class="chip" type="button" data-news-filter="' + escapeHtml(tag) + '" aria-pressed="' +
      (tag === newsFilter ? 'true' : 'false') + '">' + escapeHtml(tag === 'all' ? 'Все' : tag) + '</button>').join('');
}

function renderNewsList() {
  const list = $('#news-list');
  if (news === null) {
    list.innerHTML = '<p class="muted">' + escapeHtml(newsStatusText()) + '</p>';
    return;
  }
  list.innerHTML = news.filter((item) => newsFilter === 'all' || newsTag(item) === newsFilter).map((item) =>
    '<button class="index-entry" type="button" data-news="' + escapeHtml(item.id) + '"' +
      (String(item.id) === String(currentNewsId) ? ' aria-current="true"' : '') + '>' +
      '<span class="index-meta">' + escapeHtml(newsDate(item)) + ' · <span class="tag">' + escapeHtml(newsTag(item)) + '</span></span>' +
      '<span class="index-title">' + escapeHtml(item.title) + '</span></button>').join('');
}

async function refreshNews() {
  let offline = false;
  try {
    const result = await invoke('fetch_news');
    news = Array.isArray(result.articles) ? result.articles : [];
    newsFailed = false;
    if (!newsItem(currentNewsId)) currentNewsId = news.length ? news[0].id : null;
    offline = !!result.offline;
  } catch (error) {
    if (news === null) newsFailed = true;
  }
  renderHomeNews();
  renderNewsFilters();
  renderNewsList();
  if (document.body.dataset.page === 'news' && String(renderedNewsId) !== String(currentNewsId)) renderArticle();
  if (offline) toast('Нет связи с сайтом, показаны сохранённые новости');
}

function openNews(id) {
  const item = newsItem(id);
  currentNewsId = item ? item.id : id;
  if (item && newsFilter !== 'all' && newsTag(item) !== newsFilter) {
    newsFilter = 'all';
    renderNewsFilters();
  }
  renderNewsList();
  showPage('news');
}

function renderArticle() {
  const area = $('#news-article');
  const item = newsItem(currentNewsId);
  renderedNewsId = item ? item.id : null;
  if (!item) {
    area.innerHTML = '<p class="muted">' + escapeHtml(news !== null ? 'Выберите новость в списке слева.' : newsStatusText()) + '</p>';
    return;
  }
  area.innerHTML = '<div class="article-meta">' + escapeHtml(newsDate(item) + ' · ' + newsTag(item)) + '</div>' +
    '<h1 class="article-title">' + escapeHtml(item.title) + '</h1>' +
    '<div id="article-body" class="article-body"><p class="muted">Загружаем статью…</p></div>' +
    siteLinkHtml(SITE + item.url);
  area.scrollTop = 0;
  loadArticleBody(item.id);
}

function fillArticleBody(html) {
  const body = $('#article-body');
  if (!body) return;
  body.textContent = '';
  copyArticleNodes(parseHtml(html).body, body);
}

async function loadArticleBody(id) {
  const key = String(id);
  if (articleBodies.has(key)) {
    fillArticleBody(articleBodies.get(key));
    return;
  }
  try {
    const answer = await invoke('fetch_article', { id: Number(id) });
    articleBodies.set(key, answer.contentHtml);
    if (String(currentNewsId) === key) fillArticleBody(answer.contentHtml);
  } catch (error) {
    const item = newsItem(id);
    const body = $('#article-body');
    if (String(currentNewsId) === key && body && item) {
      body.innerHTML = '<p>' + escapeHtml(item.excerpt + '…') + '</p><p class="muted">Полный текст загрузить не удалось.</p>';
    }
  }
}

// ---------------------------------------------------------------- wiki

let wikiCategories = null;
let wikiLoading = false;
let wikiPageSlug = null;
const wikiPages = new Map();

function bySort(list) {
  return list.map((value, index) => ({ value, index }))
    .sort((a, b) => (Number(a.value.sort) - Number(b.value.sort)) || (a.index - b.index))
    .map((pair) => pair.value);
}

async function loadWiki() {
  if (wikiCategories !== null || wikiLoading) return;
  wikiLoading = true;
  renderWikiTree();
  try {
    const index = await invoke('fetch_wiki_index');
    wikiCategories = Array.isArray(index.categories) ? index.categories : [];
  } catch (error) {
    wikiCategories = null;
  }
  wikiLoading = false;
  renderWikiTree();
  if (wikiPageSlug === null) $('#wiki-article').innerHTML = '<p class="muted">Выберите статью слева.</p>';
}

function wikiLink(page) {
  return '<button class="wiki-link" type="button" data-wiki-page="' + escapeHtml(page.slug) + '"' +
    (page.slug === wikiPageSlug ? ' aria-current="true"' : '') + '>' + escapeHtml(page.title) + '</button>';
}

// The index comes from outside: a category reached twice on one path (repeated
// slugs) is not descended into again, so a malformed index cannot loop.
function wikiChildren(category, path) {
  return bySort(wikiCategories.filter((child) => child.parentSlug === category.slug && !path.includes(child)));
}

function wikiHolds(category, path = [category]) {
  if ((category.pages || []).some((page) => page.slug === wikiPageSlug)) return true;
  return wikiChildren(category, path).some((child) => wikiHolds(child, path.concat([child])));
}

function wikiBranch(category, path = [category]) {
  const children = wikiChildren(category, path);
  return '<details class="wiki-branch"' + (wikiPageSlug !== null && wikiHolds(category) ? ' open' : '') + '>' +
    '<summary>' + escapeHtml(category.name) + '</summary>' +
    '<div class="wiki-branch-body">' + children.map((child) => wikiBranch(child, path.concat([child]))).join('') +
    bySort(category.pages || []).map(wikiLink).join('') + '</div></details>';
}

function renderWikiTree() {
  const tree = $('#wiki-tree');
  if (wikiCategories === null) {
    tree.innerHTML = '<p class="muted">' + (wikiLoading ? 'Загружаем вики…' : 'Вики сейчас недоступна.') + '</p>';
    return;
  }
  const search = $('#wiki-search').value.trim().toLowerCase();
  if (search) {
    const found = [];
    for (const category of wikiCategories) {
      for (const page of category.pages || []) if (String(page.title).toLowerCase().includes(search)) found.push(page);
    }
    tree.innerHTML = found.length ? found.map(wikiLink).join('') : '<p class="muted">Ничего не найдено.</p>';
    return;
  }
  tree.innerHTML = bySort(wikiCategories.filter((category) => !category.parentSlug))
    .map((category) => wikiBranch(category)).join('');
}

async function openWikiPage(slug) {
  wikiPageSlug = slug;
  if (document.body.dataset.page !== 'wiki') showPage('wiki');
  renderWikiTree();
  const area = $('#wiki-article');
  if (wikiPages.has(slug)) {
    renderWikiPage(wikiPages.get(slug));
    return;
  }
  area.innerHTML = '<p class="muted">Загружаем статью…</p>';
  try {
    const page = await invoke('fetch_wiki_page', { slug });
    wikiPages.set(slug, page);
    if (wikiPageSlug === slug) renderWikiPage(page);
  } catch (error) {
    if (wikiPageSlug === slug) area.innerHTML = '<p class="muted">Не удалось загрузить статью.</p>';
  }
}

function renderWikiPage(page) {
  const area = $('#wiki-article');
  let steps = '';
  if (page.prev) steps += '<button class="btn btn-ghost" type="button" data-wiki-page="' + escapeHtml(page.prev.slug) + '">' + escapeHtml('Назад: ' + page.prev.title) + '</button>';
  if (page.next) steps += '<button class="btn btn-ghost" type="button" data-wiki-page="' + escapeHtml(page.next.slug) + '">' + escapeHtml('Дальше: ' + page.next.title) + '</button>';
  area.innerHTML = '<div class="article-meta">' + escapeHtml(page.catName) + '</div>' +
    '<h1 class="article-title">' + escapeHtml(page.title) + '</h1>' +
    '<div id="wiki-body" class="article-body"></div>' +
    (steps ? '<div class="wiki-steps">' + steps + '</div>' : '') +
    siteLinkHtml(SITE + '/wiki/?c=' + encodeURIComponent(page.catSlug) + '&p=' + encodeURIComponent(page.slug));
  copyArticleNodes(parseHtml(page.contentHtml).body, $('#wiki-body'));
  area.scrollTop = 0;
}

// ---------------------------------------------------------- rules, map

let rulesSections = null;
let rulesLoading = false;
let rulesCurrent = null;

function parseRules(html) {
  const doc = parseHtml(html);
  const sections = [];
  for (const link of doc.querySelectorAll('.rules-menu-link')) {
    const href = link.getAttribute('href');
    if (href === null) continue;
    const id = href.slice(1);
    const node = id ? doc.getElementById(id) : null;
    if (node) sections.push({ id, name: link.textContent.trim(), node });
  }
  return sections.length ? sections : null;
}

async function loadRules() {
  if (rulesSections !== null || rulesLoading) return;
  rulesLoading = true;
  renderRules();
  try {
    rulesSections = parseRules(await invoke('fetch_rules'));
    if (rulesSections) rulesCurrent = rulesSections[0].id;
  } catch (error) {
    rulesSections = null;
  }
  rulesLoading = false;
  renderRules();
}

function renderRules() {
  const list = $('#rules-list');
  const area = $('#rules-article');
  if (rulesSections === null) {
    list.innerHTML = '';
    area.innerHTML = rulesLoading ? '<p class="muted">Загружаем правила…</p>'
      : '<p class="muted">Правила сейчас недоступны.</p>' + siteLinkHtml(SITE + '/rules');
    return;
  }
  list.innerHTML = rulesSections.map((section) =>
    '<button class="index-entry" type="button" data-rules="' + escapeHtml(section.id) + '"' +
      (section.id === rulesCurrent ? ' aria-current="true"' : '') + '><span class="index-title">' +
      escapeHtml(section.name) + '</span></button>').join('');
  const current = rulesSections.find((section) => section.id === rulesCurrent) || rulesSections[0];
  area.innerHTML = '<h1 class="article-title">' + escapeHtml(current.name) + '</h1>' +
    '<div id="rules-body" class="article-body"></div>' + siteLinkHtml(SITE + '/rules');
  copyArticleNodes(current.node, $('#rules-body'));
  area.scrollTop = 0;
}

async function openMap() {
  const frame = $('#map-frame');
  if (!frame.getAttribute('src')) {
    let url = null;
    try { url = await invoke('map_embed_url'); } catch (error) { url = null; }
    if (!url) {
      invoke('open_map').catch((error) => toast(errorText(error)));
      return;
    }
    frame.src = url;
  }
  showPage('map');
  $('#open-map').setAttribute('aria-current', 'page');
}

function closeMapFrame() {
  const frame = $('#map-frame');
  frame.removeAttribute('src');
  const fresh = frame.cloneNode(false);
  fresh.removeAttribute('src');
  frame.replaceWith(fresh);
  if (document.body.dataset.page === 'map') showPage('home');
}

// --------------------------------------------------------- screenshots

let screenshots = [];
let shotIndex = 0;
let thumbsRun = 0;

function shotSrc(path) {
  return bridge.core.fileUrl(path);
}

async function refreshScreenshots() {
  try {
    screenshots = await invoke('list_screenshots');
    renderScreenshots();
  } catch (error) {
    toast(errorText(error));
  }
}

function renderScreenshots() {
  $('#shots-empty').hidden = screenshots.length !== 0;
  const grid = $('#shots-grid');
  grid.innerHTML = screenshots.map((shot, index) =>
    '<button class="shot-tile" type="button" data-shot="' + index + '" aria-label="' + escapeHtml(shot.name) + '">' +
      '<img data-thumb="' + index + '" loading="lazy" decoding="async" alt=""' +
      (shot.thumb ? ' src="' + escapeHtml(shotSrc(shot.thumb)) + '"' : '') + '></button>').join('');
  makeMissingThumbs();
}

function makeMissingThumbs() {
  const run = ++thumbsRun;
  const queue = [];
  screenshots.forEach((shot, index) => { if (!shot.thumb) queue.push(index); });
  const list = screenshots;
  const worker = async () => {
    while (queue.length && run === thumbsRun) {
      const index = queue.shift();
      let path;
      try {
        path = await invoke('screenshot_thumbnail', { name: list[index].name });
      } catch (error) {
        continue;
      }
      if (run !== thumbsRun) return;
      list[index].thumb = path;
      const picture = $('#shots-grid img[data-thumb="' + index + '"]');
      if (picture) picture.src = shotSrc(path);
    }
  };
  worker();
  worker();
}

function showShot(index) {
  const count = screenshots.length;
  if (!count) return;
  shotIndex = ((index % count) + count) % count;
  const shot = screenshots[shotIndex];
  $('#shot-image').src = shotSrc(shot.path);
  $('#shot-name').textContent = shot.name + ' · ' + (shotIndex + 1) + ' из ' + count;
  const viewer = $('#shot-viewer');
  if (!viewer.open) viewer.showModal();
}

async function deleteShot() {
  const shot = screenshots[shotIndex];
  if (!shot) return;
  const confirmed = await confirmAction({
    title: 'Удалить скриншот?',
    text: 'Файл ' + shot.name + ' будет удалён без возможности восстановления.',
    ok: 'Удалить',
  });
  if (!confirmed) return;
  try {
    await invoke('delete_screenshot', { name: shot.name });
  } catch (error) {
    toast(errorText(error));
    return;
  }
  await refreshScreenshots();
  if (screenshots.length) showShot(Math.min(shotIndex, screenshots.length - 1));
  else $('#shot-viewer').close();
}

// ---------------------------------------------------------------- mods

async function refreshUserMods() {
  try {
    renderUserMods(await invoke('list_user_mods'));
  } catch (error) {
    toast(errorText(error));
  }
}

async function userModsAction(command, args) {
  try {
    renderUserMods(await invoke(command, args));
  } catch (error) {
    toast(errorText(error));
    if (command !== 'list_user_mods') refreshUserMods();
  }
}

function renderOptionalMods(optional) {
  $('#optional-mods').innerHTML = (optional || []).map((mod) =>
    '<div class="optional-mod" data-optional="' + escapeHtml(mod.id) + '">' +
      '<div class="optional-text"><div class="row-label">' + escapeHtml(mod.name) + '</div>' +
      '<div class="row-hint">' + escapeHtml(mod.description) + '</div>' +
      '<ol class="optional-steps">' + (mod.steps || []).map((step) => '<li>' + escapeHtml(step) + '</li>').join('') + '</ol></div>' +
      '<div class="optional-actions">' +
        '<button class="btn btn-ghost" type="button" data-open-logs>Открыть папку логов</button>' +
        '<button class="btn btn-primary" type="button" data-install-optional="' + escapeHtml(mod.id) + '"' +
          (mod.installed ? ' disabled>Установлен' : '>Установить') + '</button>' +
      '</div></div>').join('');
}

function renderUserMods(view) {
  renderOptionalMods(view.optional);
  const mods = view.mods || [];
  $('#mods-empty').hidden = mods.length !== 0;
  const list = $('#mods-list');
  list.hidden = mods.length === 0;
  list.innerHTML = mods.map((mod) => {
    const title = mod.info ? mod.info.name : mod.file;
    let details;
    if (mod.info) details = [mod.info.version, mod.file].filter((part) => part).join(' · ');
    else details = 'Не удалось прочитать описание мода';
    const scopes = (view.scopes || []).map(([id, label]) =>
      '<option value="' + escapeHtml(id) + '"' + (id === mod.scope ? ' selected' : '') + '>' + escapeHtml(label) + '</option>').join('');
    return '<div class="row mod-row"><div class="row-text">' +
      '<div class="row-label">' + escapeHtml(title) + '</div>' +
      '<div class="row-hint">' + escapeHtml(details) + '</div>' +
      (mod.inServerBuild ? '<div class="mod-warning">Этот мод уже есть в сборке сервера, там игра возьмёт версию сервера.</div>' : '') +
      '</div><div class="row-control mod-actions" data-mod-file="' + escapeHtml(mod.file) + '" data-mod-scope="' + escapeHtml(mod.scope) + '">' +
      '<select class="select" aria-label="Где подключать" data-mod-move>' + scopes + '</select>' +
      '<button class="btn btn-danger" type="button" data-mod-remove>Удалить</button></div></div>';
  }).join('');
}

async function removeMod(block) {
  const file = block.dataset.modFile;
  const confirmed = await confirmAction({ title: 'Удалить мод?', text: 'Файл ' + file + ' будет удалён.', ok: 'Удалить' });
  if (confirmed) userModsAction('remove_user_mod', { file, scope: block.dataset.modScope });
}

// -------------------------------------------------------------- update

let updateOffered = null;

async function checkUpdate() {
  let version = null;
  try { version = await invoke('check_update'); } catch (error) { version = null; }
  if (!version) return;
  const button = $('#update-btn');
  button.textContent = 'Обновить до ' + version;
  button.hidden = false;
  if (version === updateOffered || (app && app.runningServer) || modSync !== null || questionOpen()) return;
  updateOffered = version;
  const confirmed = await confirmAction({
    title: 'Вышло обновление лаунчера',
    text: 'Версия ' + version + ' уже скачана. Лаунчер установит её и перезапустится.',
    ok: 'Обновить',
    cancel: 'Позже',
  });
  if (confirmed) installUpdate();
}

async function installUpdate() {
  const button = $('#update-btn');
  button.disabled = true;
  try {
    await invoke('install_update');
  } catch (error) {
    toast(errorText(error));
    button.disabled = false;
  }
}

// ------------------------------------------------------------ handlers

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

$('#wc-min').addEventListener('click', () => bridge.window.minimize());
$('#wc-max').addEventListener('click', () => bridge.window.toggleMaximize());
$('#wc-close').addEventListener('click', () => bridge.window.close());
$('#open-map').addEventListener('click', openMap);

$('#server-toggle').addEventListener('click', () => setMenuOpen(!menuOpen()));
$('#server-menu').addEventListener('click', (event) => {
  const option = event.target.closest('.server-option');
  if (option) onServerOption(option);
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && menuOpen()) {
    setMenuOpen(false);
    $('#server-toggle').focus();
  }
});

$('#play-btn').addEventListener('click', onPlay);

for (const chip of $$('[data-settings-tab]')) {
  chip.addEventListener('click', () => showSettingsTab(chip.dataset.settingsTab));
}
$('#settings-change-path').addEventListener('click', () => call('choose_game_folder'));
$('#hide-on-launch').addEventListener('change', (event) => call('update_settings', { patch: { minimizeOnLaunch: event.target.checked } }));
$('#embers').addEventListener('change', (event) => call('update_settings', { patch: { embers: event.target.checked } }));
$('#launch-args').addEventListener('change', (event) => call('update_settings', { patch: { launchArgs: event.target.value.trim() } }));
$('#server-passwords').addEventListener('click', (event) => {
  const button = event.target.closest('[data-save-password]');
  if (button) savePassword(button);
});
$('#open-logs').addEventListener('click', () => folderAction('open_logs_folder'));
$('#clear-cache').addEventListener('click', clearCache);

$('#game-settings-search').addEventListener('input', renderGameSettings);
$('#game-settings-list').addEventListener('input', (event) => {
  if (event.target.dataset.setting) onSettingInput(event.target);
});
$('#game-settings-list').addEventListener('change', (event) => {
  if (event.target.dataset.setting) onSettingChange(event.target);
});

for (const id of ['#news-article', '#wiki-article', '#rules-article']) $(id).addEventListener('click', onArticleClick);
document.addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const item = target.closest('[data-news]');
  if (item) { openNews(item.dataset.news); return; }
  const filter = target.closest('[data-news-filter]');
  if (filter) { newsFilter = filter.dataset.newsFilter; renderNewsFilters(); renderNewsList(); return; }
  const wiki = target.closest('#page-wiki [data-wiki-page]');
  if (wiki) { openWikiPage(wiki.dataset.wikiPage); return; }
  const rules = target.closest('[data-rules]');
  if (rules) { rulesCurrent = rules.dataset.rules; renderRules(); }
});
$('#wiki-search').addEventListener('input', renderWikiTree);

$('#shots-open').addEventListener('click', () => folderAction('open_screenshots_folder'));
$('#shots-grid').addEventListener('click', (event) => {
  const tile = event.target.closest('[data-shot]');
  if (tile) showShot(Number(tile.dataset.shot));
});
$('#shot-prev').addEventListener('click', () => showShot(shotIndex - 1));
$('#shot-next').addEventListener('click', () => showShot(shotIndex + 1));
$('#shot-close').addEventListener('click', () => $('#shot-viewer').close());
$('#shot-delete').addEventListener('click', deleteShot);
$('#shot-viewer').addEventListener('keydown', (event) => {
  if (questionOpen()) return;
  if (event.key === 'ArrowLeft') showShot(shotIndex - 1);
  else if (event.key === 'ArrowRight') showShot(shotIndex + 1);
});

$('#mods-add').addEventListener('click', () => userModsAction('add_user_mod'));
$('#mods-catalog').addEventListener('click', () => invoke('open_url', { url: MODS_CATALOG_URL }).catch((error) => toast(errorText(error))));
$('#mods-list').addEventListener('change', (event) => {
  const select = event.target.closest('[data-mod-move]');
  if (!select) return;
  const block = select.closest('[data-mod-file]');
  userModsAction('move_user_mod', { file: block.dataset.modFile, from: block.dataset.modScope, to: select.value });
});
$('#mods-list').addEventListener('click', (event) => {
  const button = event.target.closest('[data-mod-remove]');
  if (button) removeMod(button.closest('[data-mod-file]'));
});
$('#optional-mods').addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  if (target.closest('[data-open-logs]')) folderAction('open_logs_folder');
  const install = target.closest('[data-install-optional]');
  if (install) userModsAction('install_optional_mod', { id: install.dataset.installOptional });
});

$('#update-btn').addEventListener('click', installUpdate);

// The logo eases in only the first time home is shown.
$('.hero-logo').addEventListener('animationend', () => document.body.classList.add('logo-shown'), { once: true });

// Pictures stay inside the page.
document.addEventListener('dragstart', (event) => {
  if (event.target instanceof HTMLImageElement) event.preventDefault();
});

// ------------------------------------------------------------- start-up

listen('mods-progress', onModsProgress);
listen('game-exited', onGameExited);

bridge.app.getVersion().then((version) => { $('#brand-version').textContent = 'v ' + version; }, () => {});
spawnEmbers();
refreshNews();
setInterval(refreshNews, NEWS_PERIOD_MS);
renderHomeNews();
renderNewsFilters();
renderNewsList();

invoke('get_state').then((view) => {
  apply(view);
  refreshPing();
  setInterval(refreshPing, PING_PERIOD_MS);
  refreshStatus();
  setInterval(refreshStatus, STATUS_PERIOD_MS);
  checkUpdate();
  setInterval(checkUpdate, UPDATE_PERIOD_MS);
});
