'use strict';
// Each load asks "hello"; the test ends the page's process on the first load
// while that answer is owed. The page loaded next says it is ready once its own
// "hello" has been answered, and reports the lost answers it hears of.
(() => {
  const lost = [];
  shell.event.listen('answer-lost', (payload) => {
    lost.push(payload);
    shell.core.invoke('report', { lost });
  });
  shell.core.invoke('hello', {}).then(() => shell.core.invoke('ready', {}));
})();
