// Screenshots: grid, thumbnails and the viewer.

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
