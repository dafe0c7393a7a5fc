// Settings: the launcher tab and switching tabs.

const settingsView = { tab: 'launcher' };   // the tab shown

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
  settingsView.tab = tab;
  for (const chip of $$('[data-settings-tab]')) {
    chip.setAttribute('aria-pressed', chip.dataset.settingsTab === tab ? 'true' : 'false');
  }
  $('#settings-launcher').hidden = tab !== 'launcher';
  $('#settings-game').hidden = tab !== 'game';
  // Each tab opens at its top, title and tab chips in view.
  $('#page-settings').scrollTop = 0;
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
