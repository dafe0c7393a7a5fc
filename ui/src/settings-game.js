// Settings: the game tab, built from the client settings catalog.

const gameTab = {
  view: null,        // the catalog, values and lock of the last load shown
  loads: latest(),   // only the newest load is shown
  server: null,      // the selected server the page last saw
};

async function refreshGameSettings() {
  const current = gameTab.loads();
  try {
    const view = await invoke('get_client_settings');
    if (!current()) return;
    gameTab.view = view;
    renderGameSettings();
  } catch (error) {
    toast(errorText(error));
  }
}

// The values belong to the selected server's profile: a switch while the tab
// is shown loads them again (on its next showing the tab loads anyway).
function followSelectedServer(id) {
  if (id === gameTab.server) return;
  gameTab.server = id;
  if (document.body.dataset.page === 'settings' && settingsView.tab === 'game') refreshGameSettings();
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
  if (!gameTab.view) return;
  const search = $('#game-settings-search').value.trim().toLowerCase();
  const { catalog, values, locked } = gameTab.view;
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
  return gameTab.view ? gameTab.view.catalog.find((entry) => entry.key === key) : undefined;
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
  const sameServer = whileChosen(() => gameTab.server);
  try {
    await invoke('set_client_setting', { key, value, both: $('#game-settings-both').checked });
    // After a server switch the values shown are the other server's.
    if (gameTab.view && sameServer()) gameTab.view.values[key] = value;
  } catch (error) {
    toast(errorText(error));
    refreshGameSettings();
  }
}

$('#game-settings-search').addEventListener('input', renderGameSettings);
$('#game-settings-list').addEventListener('input', (event) => {
  if (event.target.dataset.setting) onSettingInput(event.target);
});
$('#game-settings-list').addEventListener('change', (event) => {
  if (event.target.dataset.setting) onSettingChange(event.target);
});
