// World map: the site's map in a frame.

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

$('#open-map').addEventListener('click', openMap);
