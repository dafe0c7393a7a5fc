// Play button in the dock: mod synchronisation and game launch.

const dock = {
  modSync: null,               // null, or the last progress of the page's own sync_mods
  launch: once(launchGame),    // a press's sync and launch, one at a time
};

function gameTitle() {
  return app.game.version ? 'Vintage Story ' + app.game.version : 'Vintage Story';
}

function progressText() {
  const sync = dock.modSync;
  if (!sync || sync.phase !== 'download') return 'Проверяем моды сервера';
  const mb = (bytes) => Math.round(bytes / 1048576);
  return sync.file + ': ' + mb(sync.done) + ' из ' + mb(sync.total) + ' МБ';
}

function dockState() {
  const server = selectedServer();
  if (dock.modSync !== null) {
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

async function onPlay() {
  if (!app || dock.launch.busy) return;
  if (app.game.path === null || app.game.path === undefined) {
    call('choose_game_folder');
    return;
  }
  // One road at a time: between the end of the sync and the launch's answer the
  // button is live again, and a second press must not start a second game.
  await dock.launch();
}

async function syncMods() {
  dock.modSync = { phase: 'check' };
  renderServers();
  renderDock();
  // A rejection is a failure whatever it carries, null and undefined included.
  let result;
  let failed = false;
  let failure;
  try {
    result = await invoke('sync_mods');
  } catch (error) {
    failed = true;
    failure = error;
  }
  dock.modSync = null;
  renderServers();
  renderDock();

  if (!failed) {
    if (result && result.fallback) {
      toast('Сайт недоступен, моды сверены с Google Диском. Обновлено: ' + result.updated);
    } else if (result && (result.updated || result.removed)) {
      toast('Моды обновлены: ' + (result.updated + result.removed));
    }
    return true;
  }
  // A failure without a text of its own is told by the question's title.
  if (errorCode(failure) === 'mods_password') {
    const title = 'Нужен пароль сервера';
    return confirmAction({
      title,
      text: errorText(failure, title) + '. Укажите его в настройках лаунчера: он нужен и для скачивания модов. Можно запустить игру с уже скачанными модами, но сервер может не пустить.',
      ok: 'Запустить так',
    });
  }
  const title = 'Не удалось обновить моды';
  return confirmAction({
    title,
    text: errorText(failure, title) + '. Можно запустить игру с уже скачанными модами, но сервер может не пустить или игра поведёт себя странно.',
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
  if (dock.modSync === null) return;
  dock.modSync = progress;
  renderDock();
}

async function onGameExited(exit) {
  // A state that cannot be read keeps the last one; the player still hears of a crash.
  const state = await invoke('get_state').catch(() => null);
  if (state) apply(state);
  if (exit && exit.success) return;
  await askAction({
    title: 'Игра завершилась с ошибкой',
    text: 'Подробности в журнале: ' + (exit ? exit.logPath : ''),
    ok: 'Понятно',
    cancel: false,
  });
}

$('#play-btn').addEventListener('click', onPlay);
