// Start-up: event listeners, first loads and polling. Runs last, once every
// part above is defined.

// The page is shown once its first frame is complete: fonts loaded, pictures
// decoded and the first state applied (the dock filled). Until then the window
// shows its ground colour. A part that fails holds the page back only so long.
const FIRST_FRAME_LIMIT_MS = 4000;
const FIRST_FRAME_FACES = ['600 16px "Cormorant Garamond"', '700 16px "Cormorant Garamond"',
  '400 16px "Alegreya Sans"', '500 16px "Alegreya Sans"', '700 16px "Alegreya Sans"'];

function revealWhenReady(stateApplied) {
  const sample = 'Corvane Лаунчер';  // needs the Latin and the Cyrillic face of each weight
  const parts = [
    ...FIRST_FRAME_FACES.map((face) => document.fonts.load(face, sample)),
    ...$$('.backdrop-picture, .hero-logo').map((img) => img.decode()),
    stateApplied,
  ].map((part) => part.catch(() => {}));
  const limit = new Promise((resolve) => setTimeout(resolve, FIRST_FRAME_LIMIT_MS));
  Promise.race([Promise.all(parts), limit]).then(() => {
    document.documentElement.classList.remove('booting');
    updateAmbient();
  });
}

listen('mods-progress', onModsProgress);
listen('game-exited', onGameExited);

bridge.app.getVersion().then((version) => { $('#brand-version').textContent = 'v ' + version; }, () => {});
spawnEmbers();
refreshNews();
setInterval(refreshNews, NEWS_PERIOD_MS);
renderHomeNews();
renderNewsFilters();
renderNewsList();

revealWhenReady(invoke('get_state').then((view) => {
  apply(view);
  refreshPing();
  setInterval(refreshPing, PING_PERIOD_MS);
  refreshStatus();
  setInterval(refreshStatus, STATUS_PERIOD_MS);
  checkUpdate();
  setInterval(checkUpdate, UPDATE_PERIOD_MS);
}));
