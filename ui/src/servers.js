// Server switch in the dock: servers, ping and status polling.

// The rows of the two per-server polls, by server id.
const polled = { ping_servers: {}, server_status: {} };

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
  toggle.disabled = !!app.runningServer || dock.modSync !== null;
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
  followSelectedServer(server ? server.id : null);
}

function renderPing() {
  for (const slot of $$('[data-ping-server]')) {
    const ping = polled.ping_servers[slot.dataset.pingServer];
    if (!ping) { slot.textContent = ''; continue; }
    const time = slot.dataset.pingProxy === 'true' ? ping.proxy : ping.direct;
    slot.textContent = '· ' + (time === null || time === undefined ? 'нет ответа' : time + ' мс');
  }
  for (const slot of $$('[data-online-server]')) {
    const status = polled.server_status[slot.dataset.onlineServer];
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

// A poll of a per-server command: it asks again, one ask at a time; when the
// ask fails, the previous rows stay until the next tick.
function rowsPoll(command) {
  const ask = once(async () => {
    try {
      const rows = await invoke(command);
      const next = {};
      for (const row of rows) next[row.id] = row;
      polled[command] = next;
      renderPing();
    } catch (error) {
      // Kept as they were.
    }
  });
  return async () => {
    if (!pollingPaused()) await ask();
  };
}

const refreshPing = rowsPoll('ping_servers');
const refreshStatus = rowsPoll('server_status');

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

// The menu is a list box for the keyboard too: from the toggle the up and down
// arrows open it at the selected option; within it they, Home and End move
// between the options, stopping at the ends.
function onMenuKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const options = $$('.server-option', $('#server-menu'));
  const at = options.indexOf(document.activeElement);
  let next;
  if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
    if (at < 0) {
      setMenuOpen(true);
      next = options.findIndex((option) => option.getAttribute('aria-selected') === 'true');
      if (next < 0) next = 0;
    } else {
      next = Math.min(Math.max(at + (event.key === 'ArrowDown' ? 1 : -1), 0), options.length - 1);
    }
  } else if ((event.key === 'Home' || event.key === 'End') && at >= 0) {
    next = event.key === 'Home' ? 0 : options.length - 1;
  } else {
    return;
  }
  event.preventDefault();
  if (options[next]) options[next].focus();
}

$('#server-toggle').addEventListener('click', () => setMenuOpen(!menuOpen()));
$('#server-switch').addEventListener('keydown', onMenuKey);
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
