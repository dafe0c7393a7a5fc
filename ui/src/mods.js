// Mods: the player's own mods and optional mods.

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
    // The drop-down may cut the chosen name; hover shows it whole.
    const chosen = (view.scopes || []).find(([id]) => id === mod.scope);
    return '<div class="row mod-row"><div class="row-text">' +
      '<div class="row-label">' + escapeHtml(title) + '</div>' +
      '<div class="row-hint">' + escapeHtml(details) + '</div>' +
      (mod.inServerBuild ? '<div class="mod-warning">Этот мод уже есть в сборке сервера, там игра возьмёт версию сервера.</div>' : '') +
      '</div><div class="row-control mod-actions" data-mod-file="' + escapeHtml(mod.file) + '" data-mod-scope="' + escapeHtml(mod.scope) + '">' +
      '<select class="select" aria-label="Где подключать" title="' + escapeHtml(chosen ? chosen[1] : '') + '" data-mod-move>' +
        scopes + '</select>' +
      '<button class="btn btn-danger" type="button" data-mod-remove>Удалить</button></div></div>';
  }).join('');
}

async function removeMod(block) {
  const file = block.dataset.modFile;
  const confirmed = await confirmAction({ title: 'Удалить мод?', text: 'Файл ' + file + ' будет удалён.', ok: 'Удалить' });
  if (confirmed) userModsAction('remove_user_mod', { file, scope: block.dataset.modScope });
}

$('#mods-add').addEventListener('click', () => userModsAction('add_user_mod'));
$('#mods-catalog').addEventListener('click', () => invoke('open_url', { url: MODS_CATALOG_URL }).catch((error) => toast(errorText(error))));
$('#mods-list').addEventListener('change', (event) => {
  const select = event.target.closest('[data-mod-move]');
  if (!select) return;
  const block = select.closest('[data-mod-file]');
  select.title = select.selectedOptions.length ? select.selectedOptions[0].textContent : '';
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
