// Start-up: event listeners, first loads and polling. Runs last, once every
// part above is defined.

listen('mods-progress', onModsProgress);
listen('game-exited', onGameExited);

bridge.app.getVersion().then((version) => { $('#brand-version').textContent = 'v ' + version; }, () => {});
spawnEmbers();
refreshNews();
setInterval(refreshNews, NEWS_PERIOD_MS);
renderHomeNews();
renderNewsFilters();
renderNewsList();

invoke('get_state').then((view) => {
  apply(view);
  refreshPing();
  setInterval(refreshPing, PING_PERIOD_MS);
  refreshStatus();
  setInterval(refreshStatus, STATUS_PERIOD_MS);
  checkUpdate();
  setInterval(checkUpdate, UPDATE_PERIOD_MS);
});
