// Start-up: event listeners, first loads and polling. Runs last, once every
// part above is defined.

// The page is shown once its first frame is complete: fonts loaded, pictures
// decoded and the first state applied (the dock filled). Until then the window
// shows its ground colour. A part that fails holds the page back only so long.
// Every declared face is loaded, not only those a sample text asks for: the
// Latin face of a weight answers for every character until text needs the
// Cyrillic one, which would then arrive only after the page is shown.
const FIRST_FRAME_LIMIT_MS = 4000;

function revealWhenReady(stateApplied) {
  const parts = [
    ...Array.from(document.fonts, (face) => face.load()),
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
