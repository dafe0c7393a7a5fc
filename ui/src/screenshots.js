// Screenshots: grid, thumbnails and the viewer.

const shots = {
  list: [],            // the screenshots as last listed
  index: 0,            // the one in the viewer
  thumbRuns: latest(), // only the newest list's thumbnails are made
};

function shotSrc(path) {
  return bridge.core.fileUrl(path);
}

async function refreshScreenshots() {
  try {
    shots.list = await invoke('list_screenshots');
    renderScreenshots();
  } catch (error) {
    toast(errorText(error));
  }
}

function renderScreenshots() {
  $('#shots-empty').hidden = shots.list.length !== 0;
  const grid = $('#shots-grid');
  grid.innerHTML = shots.list.map((shot, index) =>
    '<button class="shot-tile" type="button" data-shot="' + index + '" aria-label="' + escapeHtml(shot.name) + '">' +
      '<img data-thumb="' + index + '" loading="lazy" decoding="async" alt=""' +
      (shot.thumb ? ' src="' + escapeHtml(shotSrc(shot.thumb)) + '"' : '') + '></button>').join('');
  makeMissingThumbs();
}

function makeMissingThumbs() {
  const current = shots.thumbRuns();
  const queue = [];
  shots.list.forEach((shot, index) => { if (!shot.thumb) queue.push(index); });
  const list = shots.list;
  const worker = async () => {
    while (queue.length && current()) {
      const index = queue.shift();
      let path;
      try {
        path = await invoke('screenshot_thumbnail', { name: list[index].name });
      } catch (error) {
        continue;
      }
      if (!current()) return;
      list[index].thumb = path;
      const picture = $('#shots-grid img[data-thumb="' + index + '"]');
      if (picture) picture.src = shotSrc(path);
    }
  };
  worker();
  worker();
}

function showShot(index) {
  const count = shots.list.length;
  if (!count) return;
  shots.index = ((index % count) + count) % count;
  const shot = shots.list[shots.index];
  $('#shot-image').src = shotSrc(shot.path);
  $('#shot-name').textContent = shot.name + ' · ' + (shots.index + 1) + ' из ' + count;
  const viewer = $('#shot-viewer');
  if (!viewer.open) viewer.showModal();
}

async function deleteShot() {
  const shot = shots.list[shots.index];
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
  if (shots.list.length) showShot(Math.min(shots.index, shots.list.length - 1));
  else $('#shot-viewer').close();
}

$('#shots-open').addEventListener('click', () => folderAction('open_screenshots_folder'));
$('#shots-grid').addEventListener('click', (event) => {
  const tile = event.target.closest('[data-shot]');
  if (tile) showShot(Number(tile.dataset.shot));
});
$('#shot-prev').addEventListener('click', () => showShot(shots.index - 1));
$('#shot-next').addEventListener('click', () => showShot(shots.index + 1));
$('#shot-close').addEventListener('click', () => $('#shot-viewer').close());
$('#shot-delete').addEventListener('click', deleteShot);
$('#shot-viewer').addEventListener('keydown', (event) => {
  if (questionOpen()) return;
  if (event.key === 'ArrowLeft') showShot(shots.index - 1);
  else if (event.key === 'ArrowRight') showShot(shots.index + 1);
});
