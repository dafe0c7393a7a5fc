// Start-up: event listeners, first loads and polling. Runs last, once every
// part above is defined.

// The page is shown once its first frame is complete: fonts loaded and pictures
// decoded. Until then the window shows its ground colour. A part that fails
// holds the page back only so long. Every declared face is loaded, not only
// those a sample text asks for: the Latin face of a weight answers for every
// character until text needs the Cyrillic one, which would then arrive only
// after the page is shown.
// The first state is waited for only briefly, so that a quick answer fills the
// dock in the first frame; a slow one (the game's version query can take
// seconds) fills the dock when it comes, on a page already shown.
const FIRST_FRAME_LIMIT_MS = 4000;
const FIRST_STATE_WAIT_MS = 100;

function revealWhenReady(stateApplied) {
  const after = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const parts = [
    ...Array.from(document.fonts, (face) => face.load()),
    ...$$('.backdrop-picture, .hero-logo').map((img) => img.decode()),
    Promise.race([stateApplied, after(FIRST_STATE_WAIT_MS)]),
  ].map((part) => part.catch(() => {}));
  Promise.race([Promise.all(parts), after(FIRST_FRAME_LIMIT_MS)]).then(() => {
    document.documentElement.classList.remove('booting');
    updateAmbient();
  });
}

// The answer to a command of this page's forerunner, whose process ended before
// the answer came, went nowhere: what that command changed (a game folder taken
// in a chooser the forerunner opened) is read again.
async function onAnswerLost() {
  const state = await invoke('get_state').catch(() => null);
  if (state) apply(state);
}

listen('mods-progress', onModsProgress);
listen('game-exited', onGameExited);
listen('answer-lost', onAnswerLost);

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
