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
  fresh.classList.remove('focus-ring');
  frame.replaceWith(fresh);
  if (document.body.dataset.page === 'map') showPage('home');
}

// Tabbed to, the frame hands the keyboard focus to its own document, where no
// focus style of this page applies: the frame wears the ring itself while it
// holds a focus that a key gave it (a click into the map shows none, as for
// any other control).
const mapFocus = { byKey: false };

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Tab') return;
  // The focus moves within this key's own handling; the flag ends with it.
  mapFocus.byKey = true;
  setTimeout(() => { mapFocus.byKey = false; });
}, true);
window.addEventListener('blur', () => {
  const frame = $('#map-frame');
  if (mapFocus.byKey && document.activeElement === frame) frame.classList.add('focus-ring');
});
window.addEventListener('focus', () => $('#map-frame').classList.remove('focus-ring'));

$('#open-map').addEventListener('click', openMap);
