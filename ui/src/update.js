// Launcher update prompt.

const updatePrompt = { offered: null };   // the version last offered

async function checkUpdate() {
  let version = null;
  try { version = await invoke('check_update'); } catch (error) { version = null; }
  if (!version) return;
  const button = $('#update-btn');
  button.textContent = 'Обновить до ' + version;
  button.title = button.textContent;  // the whole text where the title bar cuts it
  button.hidden = false;
  if (version === updatePrompt.offered || (app && app.runningServer) || dock.modSync !== null || questionOpen()) return;
  updatePrompt.offered = version;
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

$('#update-btn').addEventListener('click', installUpdate);
