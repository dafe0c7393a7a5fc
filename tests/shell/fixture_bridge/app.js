'use strict';
// Drives the shell from inside the page and reports what it saw through a
// command; the test checks the report after the loop has ended.
(async () => {
  const report = { ticks: [], answers: {} };
  const total = window.fixture.early + window.fixture.late;
  const allTicks = new Promise((resolve) => {
    const stop = shell.event.listen('tick', (payload) => {
      report.ticks.push(payload.n);
      if (report.ticks.length === total) { stop(); resolve(); }
    });
  });
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
  report.answers.echo = await settle(shell.core.invoke('echo', { text: 'привет', n: [1, 2] }));
  report.answers.later = await settle(shell.core.invoke('answer_later', {}));
  report.answers.fail = await settle(shell.core.invoke('fail', {}));
  report.answers.refuse = await settle(shell.core.invoke('refuse', {}));
  report.answers.missing = await settle(shell.core.invoke('not_routed', {}));
  report.answers.twice = await settle(shell.core.invoke('answer_twice', {}));
  report.answers.version = await settle(shell.app.getVersion());
  const parallel = await Promise.all(
    Array.from({ length: 30 }, (_, i) => shell.core.invoke('echo', { i })));
  report.answers.parallel = parallel.map((v) => v.i);
  // The test sends the late ticks once the page has asked for them.
  await shell.core.invoke('send_late_ticks', {});
  await allTicks;
  // A listener that stopped gets nothing more.
  const stopped = [];
  const stop = shell.event.listen('tick', (p) => stopped.push(p.n));
  stop();
  await shell.core.invoke('send_one_tick', {});
  await new Promise((r) => setTimeout(r, 100));
  report.afterStop = stopped.length;
  await shell.core.invoke('report', report);
})();
