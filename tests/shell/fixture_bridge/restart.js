'use strict';
// Each load of the page asks one command and reports what answered it: the
// test ends the page's process on some loads.
(async () => {
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
  const answer = await settle(shell.core.invoke('hello', {}));
  await shell.core.invoke('report', { answer });
})();
