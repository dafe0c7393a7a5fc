/*
 * Produces the page-side bridge script by putting the run's secret and file token into a fixed
 * script. The script posts each call as {s, k, n, a} to the corvane message handler and reads
 * every answer from the rejection text. It routes events from the shell to listeners and turns
 * presses in drag regions into window operations. listen wraps each handler in a fresh entry, so
 * each returned function removes only its own registration, even when one function was registered
 * twice.
 */
#include "shell/bridge_script.hpp"

#include <utility>

namespace corvane {

namespace {

// The script returns early when window.shell already exists, since its properties cannot be
// defined twice, or when the corvane message handler is absent. A resolved post is itself an
// error: the rejection text is parsed as the envelope, whose ok is returned and whose err or
// refused is thrown. Event delivery walks a copy of each listener set so a handler may unsubscribe
// meanwhile. It parses the payload again for each handler and rethrows handler errors from a timer
// so later handlers still run. A drag starts once the pointer has moved 3 pixels as |dx| + |dy|:
// (2,1) drags, but (1,1) does not.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.shell !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.corvane;
  if (!channel) return;
  const secret = '@SECRET@';
  const post = channel.postMessage.bind(channel);

  // Arguments travel as JSON: what JSON cannot hold (functions) is left out, and
  // what it cannot write at all (cycles) rejects the call.
  const message = (kind, name, args) => {
    let payload;
    try {
      const text = JSON.stringify(args === undefined ? {} : args);
      payload = text === undefined ? null : JSON.parse(text);
    } catch (error) {
      return Promise.reject(new Error((error && error.message) || String(error)));
    }
    return post({ s: secret, k: kind, n: String(name), a: payload });
  };
  // Every answer, a success too, comes on purpose as the JSON text of its
  // envelope in the message of a rejection: the launcher hands back only plain
  // text, because building a returned value in its own process damaged the
  // engine's heap. As text, objects also keep their members in the order the
  // launcher wrote them.
  const send = (kind, name, args) =>
    message(kind, name, args).then(() => { throw 'invalid answer'; }, (error) => {
      const text = error && typeof error.message === 'string' ? error.message : String(error);
      let answer;
      try { answer = JSON.parse(text); } catch (_) { answer = undefined; }
      if (answer && typeof answer === 'object') {
        if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
        if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
        if (Object.prototype.hasOwnProperty.call(answer, 'refused')) throw answer.refused;
      }
      throw text;
    });

  const listeners = new Map();
  Object.defineProperty(window, '__corvaneEvent', {
    value: (name, payloadText) => {
      const set = listeners.get(name);
      if (!set) return false;
      for (const handler of Array.from(set)) {
        let payload = null;
        try { payload = JSON.parse(payloadText); } catch (_) { payload = null; }
        try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
      }
      return true;
    },
  });

  const op = (name) => () => send('op', name);
  const api = {
    core: {
      invoke: (name, args) => send('invoke', name, args),
      fileUrl: (path) => 'corvane-file://localhost/@FILE_TOKEN@/' + encodeURIComponent(String(path)),
    },
    event: {
      listen: (name, handler) => {
        if (typeof handler !== 'function') throw new TypeError('handler must be a function');
        if (!listeners.has(name)) listeners.set(name, new Set());
        const entry = (payload) => handler(payload);
        listeners.get(name).add(entry);
        return () => { const set = listeners.get(name); if (set) set.delete(entry); };
      },
    },
    window: {
      minimize: op('minimize'),
      toggleMaximize: op('toggleMaximize'),
      close: op('close'),
      startDragging: op('startDragging'),
    },
    app: { getVersion: op('getVersion') },
  };
  for (const group of Object.values(api)) Object.freeze(group);
  Object.defineProperty(window, 'shell', { value: Object.freeze(api), enumerable: true });

  // Drag regions: pressing the primary button on an element marked
  // data-drag-region (not on a control inside it) and moving drags the window;
  // a double press toggles maximisation. The drag starts with the first move,
  // so that a click or double click stays with the page.
  const controls = 'button, a, input, select, textarea, label, summary, [contenteditable], [role="button"]';
  let pressed = null;
  document.addEventListener('mousedown', (event) => {
    pressed = null;
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('[data-drag-region]');
    if (!region) return;
    const control = event.target.closest(controls);
    if (control && region.contains(control)) return;
    event.preventDefault();
    if (event.detail === 2) send('op', 'toggleMaximize').catch(() => {});
    else if (event.detail <= 1) pressed = { x: event.screenX, y: event.screenY };
  });
  document.addEventListener('mousemove', (event) => {
    if (!pressed) return;
    if ((event.buttons & 1) === 0) { pressed = null; return; }
    if (Math.abs(event.screenX - pressed.x) + Math.abs(event.screenY - pressed.y) < 3) return;
    pressed = null;
    send('op', 'startDragging').catch(() => {});
  });
  document.addEventListener('mouseup', () => { pressed = null; });
})();
)js";

}  // namespace

// Every call copies kScript, so the template keeps its markers for the next call.
std::string bridge_script(std::string_view secret, std::string_view file_token) {
  std::string script(kScript);
  // Each marker occurs once in the script, and only its first occurrence is replaced. The values
  // go in unescaped inside single quotes, so they must hold no quote, backslash or line break.
  for (auto [marker, value] : {std::pair{std::string_view("@SECRET@"), secret},
                               std::pair{std::string_view("@FILE_TOKEN@"), file_token}}) {
    auto at = script.find(marker);
    script.replace(at, marker.size(), value);
  }
  return script;
}

}  // namespace corvane
