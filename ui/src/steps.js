// Long lists drawn a step at a time.
//
// Laying out thousands of entries takes seconds, and so does laying out again a
// list that holds them. A stepped list (the news list and its chips, the rules
// list, the wiki tree and each branch in it) holds a window of its entries,
// STEP_SIZE of them at first, and an empty gap in place of the entries before
// and after it, sized as they would be, so that the scroll bar stands for the
// whole list. Whenever the view comes within two of its heights of either end
// of the window, STEP_SIZE more entries are drawn at that end; once more than
// DRAWN_MAX are drawn, those that lie that far out of sight at the other end
// are let go. A view that lands in a gap (the scroll bar dragged, End, Home) is
// given a window of its own there. An entry that holds the keyboard focus stays
// drawn wherever the window goes, alone in its place among the gaps.
//
// The interface: `redrawSteps` draws a scrolled element's lists again, keeping
// the player's place and focus; `drawSteps` draws one list (inside a redraw, or
// when a branch opens); `revealStep` shows an entry; End and Home in a stepped
// list reach its ends. Places and focus follow an entry's key, not its position.

const STEP_SIZE = 100;
const DRAWN_MAX = 4 * STEP_SIZE;

// A list's state, by its element: `key` names what it lists (equal keys: the
// same list, maybe with other entries), `items` its entries, `keyOf(item)` an
// entry's key, `entry(item)` its markup (a single element); `filled(rows)`, when
// given, completes rows just drawn, and `inner(row)` answers a stepped list
// inside a row, or null. `from` and `to` bound the window; `held` is the row
// drawn apart for the focus ({index, row}) or null; `est` the height an entry
// is taken to have (0 until the list has been seen); `gaps` the gap elements
// with the entries they stand for.
const stepLists = new WeakMap();
// Each scrolled element that holds stepped lists: the lists, the player's place
// as last seen, and what to do with the scroll position once it is shown.
const stepRoots = new Map();
// The redraw under way: the place and the focus it keeps, whether it reveals
// the lists' chosen entries, and the rows of those it drew.
let stepDrawing = null;

function isShown(element) {
  return element.getClientRects().length > 0;
}

function stepRoot(root) {
  let record = stepRoots.get(root);
  if (record) return record;
  record = { lists: new Set(), place: null, pending: null };
  stepRoots.set(root, record);
  root.addEventListener('scroll', () => {
    growSteps(root);
    record.place = placeIn(root) || record.place;
  }, { passive: true });
  // Called as the root is first shown (and resized): a redraw made while it
  // was hidden takes its place now.
  new ResizeObserver(() => {
    if (!isShown(root)) return;
    settleSteps(root);
    growSteps(root);
  }).observe(root);
  // A branch opened or closed moves what follows it; a row that loses the
  // focus need not stay drawn.
  const later = () => requestAnimationFrame(() => growSteps(root));
  root.addEventListener('toggle', later, true);
  root.addEventListener('focusout', later);
  root.addEventListener('keydown', (event) => {
    if ((event.key !== 'End' && event.key !== 'Home') || event.altKey || event.ctrlKey || event.metaKey ||
        event.shiftKey || !(event.target instanceof Element) || event.target.closest('input, textarea, select')) return;
    if (stepEnds(root, event.key === 'End')) event.preventDefault();
  });
  return record;
}

// The entries a window around entry `at` holds (from the start when `at` is -1).
function stepWindow(count, at) {
  if (at < 0) return { from: 0, to: Math.min(count, STEP_SIZE) };
  const middle = Math.min(at, count - 1);
  return { from: Math.max(0, middle - STEP_SIZE), to: Math.min(count, middle + STEP_SIZE) };
}

function stepsHtml(state, from, to) {
  let html = '';
  for (let i = from; i < to; i += 1) html += state.entry(state.items[i]);
  return html;
}

// The index of the entry of key `key`; for a key no longer listed, `fallback`
// (the entry's former index) brought within the list, or -1.
function entryIndex(state, key, fallback) {
  if (!state.keys) {
    state.keys = new Map();
    state.items.forEach((item, i) => {
      const own = state.keyOf(item);
      if (!state.keys.has(own)) state.keys.set(own, i);
    });
  }
  const found = state.keys.get(key);
  if (found !== undefined) return found;
  return fallback < 0 || !state.items.length ? -1 : Math.min(fallback, state.items.length - 1);
}

// The index among the list's children of the window's first row.
function leadOf(state) {
  const above = state.held && state.held.index < state.from;
  return (state.before ? 1 : 0) + (above ? 1 + (state.middle ? 1 : 0) : 0);
}

// The drawn row of entry `index`, or null.
function rowOf(state, index) {
  if (state.held && state.held.index === index) return state.held.row;
  if (index < state.from || index >= state.to) return null;
  return state.list.children[leadOf(state) + index - state.from];
}

// The index of the entry a child of the list draws, or -1 (a gap).
function indexOfRow(state, row) {
  if (state.held && state.held.row === row) return state.held.index;
  const at = Array.prototype.indexOf.call(state.list.children, row) - leadOf(state);
  return at >= 0 && at < state.to - state.from ? state.from + at : -1;
}

// The control of a row that takes the focus: the row, or a branch's summary.
function rowControl(row) {
  return row.matches('button, a[href], summary, [tabindex]') ? row : row.querySelector('summary') || row;
}

// Puts the gaps where the window and the row held apart leave entries
// undrawn, each as high as those entries are taken to be.
function layGaps(state) {
  const list = state.list;
  const held = state.held;
  const above = held && held.index < state.from;
  const count = state.items.length;
  const gap = (element, from, to, put) => {
    if (to <= from) {
      if (element) element.remove();
      return null;
    }
    if (!element) {
      element = document.createElement('div');
      element.className = 'steps-gap';
      element.setAttribute('aria-hidden', 'true');
      put(element);
    }
    element.style.height = (to - from) * state.est + 'px';
    element.hidden = !state.est;
    state.gaps.push({ element, from, to });
    return element;
  };
  state.gaps = [];
  state.before = gap(state.before, 0, above ? held.index : state.from, (e) => list.prepend(e));
  state.middle = gap(state.middle, held ? (above ? held.index + 1 : state.to) : 0, held ? (above ? state.from : held.index) : 0,
    (e) => (above ? held.row.after(e) : held.row.before(e)));
  state.after = gap(state.after, held && !above ? held.index + 1 : state.to, count, (e) => list.append(e));
}

// Takes the height of an entry from the drawn window (a row that holds a list
// of its own left out), once the list is shown, and sizes the gaps by it.
function measureSteps(state) {
  if (state.to <= state.from || !isShown(state.list)) return;
  const first = rowOf(state, state.from).getBoundingClientRect();
  let extent = rowOf(state, state.to - 1).getBoundingClientRect().bottom - first.top;
  let count = state.to - state.from;
  if (state.inner) {
    for (let i = state.from; i < state.to; i += 1) {
      const row = rowOf(state, i);
      if (state.inner(row)) {
        extent -= row.getBoundingClientRect().height;
        count -= 1;
      }
    }
  }
  if (count > 0 && extent > 0) {
    state.est = extent / count;
    layGaps(state);
  }
}

// Draws `spec.items` into `list` (inside the scrolled element `root`) in place
// of what it held. Inside a redraw the window holds the entry of the place
// kept, or `spec.chosen` (a key) when the redraw reveals it, and the focused
// entry is drawn too; else the window starts at the list's start.
function drawSteps(list, root, spec) {
  const drawing = stepDrawing;
  const state = {
    root, list, key: spec.key, items: spec.items, keyOf: spec.keyOf, entry: spec.entry,
    filled: spec.filled || null, inner: spec.inner || null,
    from: 0, to: 0, held: null, est: 0, before: null, middle: null, after: null, gaps: [], keys: null,
  };
  const count = state.items.length;
  const stepOf = (path) => (path ? path.find((step) => step.key === state.key) : undefined);
  const placed = stepOf(drawing && drawing.place ? drawing.place.path : null);
  let window = stepWindow(count, placed ? entryIndex(state, placed.item, placed.index) : -1);
  const chosen = drawing && drawing.reveal && spec.chosen !== undefined && spec.chosen !== null
    ? entryIndex(state, spec.chosen, -1) : -1;
  if (chosen >= 0 && (chosen < window.from || chosen >= window.to)) window = stepWindow(count, chosen);
  const focused = stepOf(drawing ? drawing.focus : null);
  const held = focused ? entryIndex(state, focused.item, focused.index) : -1;
  let html = stepsHtml(state, window.from, window.to);
  if (held >= 0 && held < window.from) html = state.entry(state.items[held]) + html;
  if (held >= window.to) html += state.entry(state.items[held]);
  list.innerHTML = html;
  state.from = window.from;
  state.to = window.to;
  if (held >= 0 && held < window.from) state.held = { index: held, row: list.firstElementChild };
  if (held >= window.to) state.held = { index: held, row: list.lastElementChild };
  stepLists.set(list, state);
  stepRoot(root).lists.add(list);
  layGaps(state);
  if (state.filled) state.filled(Array.from(list.children).filter((row) => !row.classList.contains('steps-gap')));
  measureSteps(state);
  if (drawing && chosen >= 0) drawing.targets.push(rowOf(state, chosen));
  if (!drawing) requestAnimationFrame(() => growSteps(root));
}

// Draws entries [from, to) of the list in place of the window it held: the
// rows both hold stay, the others are let go or drawn. A row that holds the
// focus stays too, apart from the window when it lies outside it; one held
// apart that no longer holds it goes.
function moveWindow(state, from, to) {
  const list = state.list;
  const active = document.activeElement;
  const old = { from: state.from, to: state.to };
  const lead = leadOf(state);
  const rows = Array.prototype.slice.call(list.children, lead, lead + old.to - old.from);
  let focus = null;
  if (state.held && state.held.row.contains(active)) {
    focus = state.held;
  } else if (active && active !== list && list.contains(active)) {
    let row = active;
    while (row.parentElement !== list) row = row.parentElement;
    const at = rows.indexOf(row);
    if (at >= 0) focus = { index: old.from + at, row };
  }
  if (state.held && state.held !== focus) state.held.row.remove();
  if (state.middle) state.middle.remove();
  state.held = null;
  state.middle = null;

  const keepFrom = Math.max(old.from, from);
  const keepTo = Math.min(old.to, to);
  const kept = keepFrom < keepTo;
  const at = focus ? focus.index : -1;
  const drop = (a, b) => {
    if (a >= b) return;
    const range = document.createRange();
    range.setStartBefore(rows[a - old.from]);
    range.setEndAfter(rows[b - 1 - old.from]);
    range.deleteContents();
  };
  const dropAround = (a, b) => {
    if (at >= a && at < b) {
      drop(a, at);
      drop(at + 1, b);
    } else {
      drop(a, b);
    }
  };
  if (kept) {
    dropAround(old.from, keepFrom);
    dropAround(keepTo, old.to);
  } else {
    dropAround(old.from, old.to);
  }
  // Draws entries [a, b), none of them drawn but maybe the focused one, before
  // the first row that follows them.
  const put = (a, b) => {
    if (a >= b) return;
    if (at >= a && at < b) {
      focus.row.insertAdjacentHTML('beforebegin', stepsHtml(state, a, at));
      focus.row.insertAdjacentHTML('afterend', stepsHtml(state, at + 1, b));
      return;
    }
    let next = state.after;
    if (kept && keepFrom >= b) next = rows[keepFrom - old.from];
    if (at >= b && (!kept || keepFrom < b || at < keepFrom)) next = focus.row;
    if (next) next.insertAdjacentHTML('beforebegin', stepsHtml(state, a, b));
    else list.insertAdjacentHTML('beforeend', stepsHtml(state, a, b));
  };
  if (kept) {
    put(from, keepFrom);
    put(keepTo, to);
  } else {
    put(from, to);
  }
  state.from = from;
  state.to = to;
  state.held = focus && (at < from || at >= to) ? focus : null;
  layGaps(state);
  if (state.filled) {
    const fresh = [];
    for (let i = from; i < to; i += 1) {
      if (i !== at && !(kept && i >= keepFrom && i < keepTo)) fresh.push(rowOf(state, i));
    }
    if (fresh.length) state.filled(fresh);
  }
}

// The first window row of the list whose bottom lies below `y`, and its
// index, or null.
function rowAt(state, y) {
  const rows = state.list.children;
  const lead = leadOf(state);
  let low = 0;
  let high = state.to - state.from;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (rows[lead + middle].getBoundingClientRect().bottom > y) high = middle;
    else low = middle + 1;
  }
  return low < state.to - state.from ? { row: rows[lead + low], index: state.from + low } : null;
}

function viewTop(root) {
  return root.getBoundingClientRect().top + root.clientTop;
}

// The row at the top of the root's view, as a path from the outermost stepped
// list to the innermost that holds it: for each, the list's key, the entry's
// key and index, and the distance from the view's top to the row's top. Null
// when the root is hidden or holds no stepped list.
function placeIn(root) {
  if (!isShown(root)) return null;
  const top = viewTop(root);
  const path = [];
  let state = stepLists.get(root);
  while (state) {
    const found = rowAt(state, top);
    if (!found) break;
    const rowTop = found.row.getBoundingClientRect().top;
    if (path.length && rowTop > top) break;   // the outer row's own head is at the top
    path.push({ key: state.key, item: state.keyOf(state.items[found.index]), index: found.index, offset: rowTop - top });
    const inner = state.inner ? state.inner(found.row) : null;
    state = inner ? stepLists.get(inner) : undefined;
  }
  return path.length ? { path } : null;
}

// The shown list of the root under `key`, or null.
function listOfKey(root, key) {
  for (const list of stepRoot(root).lists) {
    const state = stepLists.get(list);
    if (state && state.key === key && list.isConnected && isShown(list)) return state;
  }
  return null;
}

// The row of the entry a path's step names (or the nearest), innermost first.
function rowOfPath(root, path) {
  for (let i = path.length - 1; i >= 0; i -= 1) {
    const state = listOfKey(root, path[i].key);
    const index = state ? entryIndex(state, path[i].item, path[i].index) : -1;
    const row = index >= 0 ? rowOf(state, index) : null;
    if (row) return { row, step: path[i] };
  }
  return null;
}

// The focused entry of the root as a path like a place's (without offsets);
// null when none has the focus.
function focusPath(root) {
  const active = document.activeElement;
  if (!active || active === root || !root.contains(active)) return null;
  const path = [];
  for (let row = active; row !== root && row.parentElement; row = row.parentElement) {
    const state = stepLists.get(row.parentElement);
    const index = state ? indexOfRow(state, row) : -1;
    if (index >= 0) path.unshift({ key: state.key, item: state.keyOf(state.items[index]), index });
  }
  return path.length ? path : null;
}

// Scrolls the root by how far `row` moves while `change` runs, so that what the
// player sees stays where it is.
function keepingRow(root, row, change) {
  const before = row.getBoundingClientRect().top;
  change();
  root.scrollTop += row.getBoundingClientRect().top - before;
}

// Draws the stepped lists of the scrolled element `root` again: `draw()` draws
// them (with drawSteps, or other content in their place). The row that was at
// the top of the view is put back where it was (the view goes to the top when
// its list is gone); with `reveal`, each list's chosen entry is drawn and the
// innermost brought into view. An entry that had the focus keeps it, or, when
// it is gone, the entry now in its place.
function redrawSteps(root, draw, reveal = false) {
  const record = stepRoot(root);
  const shown = isShown(root);
  const place = (shown && placeIn(root)) || record.place;
  const focus = focusPath(root);
  record.place = place;
  record.lists.clear();
  stepLists.delete(root);
  const drawing = { place, focus, reveal, targets: [] };
  stepDrawing = drawing;
  try {
    draw();
  } finally {
    stepDrawing = null;
  }
  const targets = drawing.targets;
  record.pending = { place, target: targets.find((row) => !targets.some((other) => other !== row && row.contains(other))) };
  const found = focus ? rowOfPath(root, focus) : null;
  if (found) rowControl(found.row).focus({ preventScroll: true });
  if (shown) {
    settleSteps(root);
    requestAnimationFrame(() => growSteps(root));
  }
}

// Sets the scroll position after a redraw (see redrawSteps), once the root is shown.
function settleSteps(root) {
  const record = stepRoot(root);
  const pending = record.pending;
  if (!pending) return;
  record.pending = null;
  for (const list of record.lists) {
    const state = stepLists.get(list);
    if (state && !state.est && list.isConnected) measureSteps(state);
  }
  const found = pending.place ? rowOfPath(root, pending.place.path) : null;
  if (found) root.scrollTop += found.row.getBoundingClientRect().top - viewTop(root) - found.step.offset;
  else root.scrollTop = 0;
  if (pending.target && pending.target.isConnected) bringIntoView(root, pending.target);
  record.place = placeIn(root) || record.place;
}

// Scrolls the root just enough for `row` to show whole, with the room its
// scroll padding keeps.
function bringIntoView(root, row) {
  const pad = parseFloat(getComputedStyle(root).scrollPaddingTop) || 0;
  const box = row.getBoundingClientRect();
  const top = viewTop(root) + pad;
  const bottom = viewTop(root) + root.clientHeight - pad;
  if (box.top < top) root.scrollTop += box.top - top;
  else if (box.bottom > bottom) root.scrollTop += Math.min(box.top - top, box.bottom - bottom);
}

// Draws the entry of key `item` of the root's list when it is not drawn and
// brings it into view; false when the list holds no such entry or is hidden.
function revealStep(root, item) {
  const state = stepLists.get(root);
  if (!state || !isShown(root)) return false;
  settleSteps(root);
  const index = entryIndex(state, item, -1);
  if (index < 0) return false;
  if (!rowOf(state, index)) {
    const window = stepWindow(state.items.length, index);
    moveWindow(state, window.from, window.to);
  }
  bringIntoView(root, rowOf(state, index));
  stepRoot(root).place = placeIn(root) || stepRoot(root).place;
  growSteps(root);
  return true;
}

// End (or Home): shows and focuses the root's last entry (the last of the
// innermost list at the end) or its first, drawing a window there.
function stepEnds(root, toEnd) {
  let state = stepLists.get(root);
  if (!state || !isShown(root)) return false;
  let row = null;
  while (state && state.items.length) {
    const index = toEnd ? state.items.length - 1 : 0;
    if (!rowOf(state, index) || (state.held && state.held.index === index)) {
      const window = stepWindow(state.items.length, index);
      moveWindow(state, window.from, window.to);
    }
    row = rowOf(state, index);
    if (!state.est) measureSteps(state);
    const inner = toEnd && state.inner ? state.inner(row) : null;
    state = inner ? stepLists.get(inner) : null;
  }
  if (!row) return false;
  root.scrollTop = toEnd ? root.scrollHeight : 0;
  rowControl(row).focus({ preventScroll: true });
  stepRoot(root).place = placeIn(root) || stepRoot(root).place;
  growSteps(root);
  return true;
}

// Draws more of the root's shown lists where the view nears an end of what is
// drawn or lands in a gap, and lets go of rows far out of sight, until nothing
// more is needed.
function growSteps(root) {
  if (!isShown(root)) return;
  const record = stepRoot(root);
  for (let round = 0; round < 50; round += 1) {
    let grown = false;
    for (const list of record.lists) {
      if (!list.isConnected) {
        record.lists.delete(list);
        continue;
      }
      if (isShown(list) && growList(stepLists.get(list), root)) grown = true;
    }
    if (!grown) return;
  }
}

function growList(state, root) {
  if (!state.est) measureSteps(state);
  const view = root.getBoundingClientRect();
  if (state.held && !state.held.row.contains(document.activeElement)) {
    const found = rowAt(state, view.top);
    const anchor = found ? found.row : rowOf(state, state.from);
    if (anchor) keepingRow(root, anchor, () => moveWindow(state, state.from, state.to));
    else moveWindow(state, state.from, state.to);
    return true;
  }
  const count = state.items.length;
  if (state.to <= state.from) return false;
  const margin = 2 * root.clientHeight;
  const top = view.top - margin;
  const bottom = view.bottom + margin;
  const first = rowOf(state, state.from).getBoundingClientRect();
  const last = rowOf(state, state.to - 1).getBoundingClientRect();
  if (last.bottom > top && first.top < bottom) {
    if (state.to < count && last.bottom < bottom) {
      const to = Math.min(count, state.to + STEP_SIZE);
      let from = state.from;
      const excess = to - from - DRAWN_MAX;
      const kept = excess > 0 && from + excess < state.to ? rowOf(state, from + excess) : null;
      if (kept && kept.getBoundingClientRect().top < top) from += excess;
      keepingRow(root, rowOf(state, from), () => moveWindow(state, from, to));
      return true;
    }
    if (state.from > 0 && first.top > top) {
      const from = Math.max(0, state.from - STEP_SIZE);
      let to = state.to;
      const excess = to - from - DRAWN_MAX;
      const gone = excess > 0 && to - excess > state.from ? rowOf(state, to - excess) : null;
      if (gone && gone.getBoundingClientRect().top > bottom) to -= excess;
      keepingRow(root, rowOf(state, state.from), () => moveWindow(state, from, to));
      return true;
    }
    return false;
  }
  return jumpSteps(state, root, view);
}

// The view lies in a gap, away from the window: a window is drawn around the
// entry the gap holds at the view's top, where the gap put it (at the end of
// the scrolled content, the list's end).
function jumpSteps(state, root, view) {
  if (!state.est) return false;
  const count = state.items.length;
  for (const gap of state.gaps) {
    const box = gap.element.getBoundingClientRect();
    if (box.bottom <= view.top || box.top >= view.bottom) continue;
    const atEnd = gap.to === count && root.scrollTop >= root.scrollHeight - root.clientHeight - 1;
    const y = Math.max(view.top, box.top);
    const index = atEnd ? count - 1 : Math.min(gap.to - 1, gap.from + Math.floor((y - box.top) / state.est));
    const offset = box.top + (index - gap.from) * state.est - view.top;
    const window = stepWindow(count, index);
    moveWindow(state, window.from, window.to);
    if (atEnd) root.scrollTop = root.scrollHeight;
    else root.scrollTop += rowOf(state, index).getBoundingClientRect().top - view.top - offset;
    return true;
  }
  return false;
}
