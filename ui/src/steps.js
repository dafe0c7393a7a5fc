// Long lists drawn a step at a time.
//
// Laying out thousands of entries takes seconds, and so does laying out again a
// list that holds them. A stepped list (the news list, the rules list, the wiki
// tree and each branch in it) holds a window of its entries, STEP_SIZE of them
// at first. Whenever the player scrolls to within two heights of the view of
// either end of the window, STEP_SIZE more entries are drawn at that end; once
// more than DRAWN_MAX are drawn, those that lie that far out of sight at the
// other end are let go. A redraw draws a window around the entry at the top of
// the view and puts that entry back where it was, or, for a chosen entry that
// window would miss, a window around the chosen entry, brought into view.

const STEP_SIZE = 100;
const DRAWN_MAX = 4 * STEP_SIZE;

// A list's state: `key` names what it lists (equal keys: the same list, maybe
// with other entries), `items` its entries, `entry(item)` the markup of one
// entry (a single element), `from` and `to` the entries drawn, which are the
// list's element children; `filled(rows)`, when given, completes rows just
// drawn, and `inner(row)` answers a stepped list inside a row, or null.
const stepLists = new WeakMap();
// Each scrolled element that holds stepped lists: the lists, the player's place
// as last seen, and what to do with the scroll position once it is shown.
const stepRoots = new Map();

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
    record.place = placeIn(root);
  }, { passive: true });
  // Called as the root is first shown (and resized): a redraw made while it
  // was hidden takes its place now.
  new ResizeObserver(() => {
    if (!isShown(root)) return;
    settleSteps(root);
    growSteps(root);
  }).observe(root);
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

// Draws `spec.items` into `list` (inside the scrolled element `root`), a window
// around entry `at`, in place of what the list held.
function drawSteps(list, root, spec, at) {
  const state = Object.assign({ root }, spec, stepWindow(spec.items.length, at));
  list.innerHTML = stepsHtml(state, state.from, state.to);
  stepLists.set(list, state);
  stepRoot(root).lists.add(list);
  if (state.filled) state.filled(Array.from(list.children));
}

// Where to draw a list of `count` entries under `key` in a redraw from `place`:
// around the entry of that key in the place, or from the start; but around
// `chosen` (an index, or -1) when that would not be drawn. `moved` tells that
// the window was moved for the chosen entry.
function stepsAt(place, key, count, chosen) {
  const row = place ? place.path.find((step) => step.key === key) : undefined;
  const at = row ? Math.min(row.index, count - 1) : -1;
  const drawn = stepWindow(count, at);
  if (chosen >= 0 && (chosen < drawn.from || chosen >= drawn.to)) return { at: chosen, moved: true };
  return { at, moved: false };
}

// The first row of the list whose bottom lies below `y`, and its index among
// the list's rows, or null.
function rowAt(list, y) {
  const rows = list.children;
  let low = 0;
  let high = rows.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (rows[middle].getBoundingClientRect().bottom > y) high = middle;
    else low = middle + 1;
  }
  return low < rows.length ? { row: rows[low], index: low } : null;
}

function viewTop(root) {
  return root.getBoundingClientRect().top + root.clientTop;
}

// The row at the top of the root's view, as a path from the outermost stepped
// list to the innermost that holds it: for each, the list's key, the row's index
// and the distance from the view's top to the row's top. Null when the root is
// hidden or holds no stepped list.
function placeIn(root) {
  if (!isShown(root)) return null;
  const top = viewTop(root);
  const path = [];
  let list = root;
  let state = stepLists.get(list);
  while (state) {
    const found = rowAt(list, top);
    if (!found) break;
    const rowTop = found.row.getBoundingClientRect().top;
    if (path.length && rowTop > top) break;   // the outer row's own head is at the top
    path.push({ key: state.key, index: state.from + found.index, offset: rowTop - top });
    list = state.inner ? state.inner(found.row) : null;
    state = list ? stepLists.get(list) : undefined;
  }
  return path.length ? { path } : null;
}

// The drawn row of index `index` in the root's list of key `key`, or null;
// with `nearest`, the list's last row for an index past its end.
function stepRow(root, key, index, nearest = false) {
  for (const list of stepRoot(root).lists) {
    const state = stepLists.get(list);
    if (state.key !== key || !list.isConnected) continue;
    const at = nearest && state.to === state.items.length ? Math.min(index, state.to - 1) : index;
    return at >= state.from && at < state.to ? list.children[at - state.from] : null;
  }
  return null;
}

// The focused row of the root, as its list's key, its index and whether the
// focus is on the row itself or on its summary; null when none has the focus.
function focusedRow(root) {
  const active = document.activeElement;
  if (!active || !root.contains(active)) return null;
  for (let row = active; row && row !== root; row = row.parentElement) {
    const state = stepLists.get(row.parentElement);
    if (!state) continue;
    return { key: state.key, index: state.from + Array.prototype.indexOf.call(row.parentElement.children, row),
      summary: active !== row };
  }
  return null;
}

// Scrolls the root by how far `row` moves while `change` runs, so that what the
// player sees stays where it is.
function keepingRow(root, row, change) {
  const before = row.getBoundingClientRect().top;
  change();
  root.scrollTop += row.getBoundingClientRect().top - before;
}

// Draws the stepped lists of the scrolled element `root` again: `draw(place)`
// draws them (with stepsAt and drawSteps, or other content in their place) and
// answers a row to bring into view, or null. Else the row that was at the top
// of the view is put back where it was; when it is no longer drawn the view
// goes to the top. A row that had the focus keeps it.
function redrawSteps(root, draw) {
  const record = stepRoot(root);
  const shown = isShown(root);
  const place = shown ? placeIn(root) : record.place;
  const focus = focusedRow(root);
  record.lists.clear();
  const target = draw(place);
  record.pending = { place, target };
  if (focus) {
    const row = stepRow(root, focus.key, focus.index);
    const element = row && focus.summary ? row.querySelector('summary') : row;
    if (element) element.focus({ preventScroll: true });
  }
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
  const view = root.getBoundingClientRect();
  if (pending.target && pending.target.isConnected) {
    const box = pending.target.getBoundingClientRect();
    if (box.top < view.top || box.bottom > view.bottom) {
      root.scrollTop += box.top - view.top - Math.max(0, (root.clientHeight - box.height) / 2);
    }
  } else if (!restorePlace(root, pending.place)) {
    root.scrollTop = 0;
  }
  record.place = placeIn(root);
}

function restorePlace(root, place) {
  if (!place) return false;
  for (let i = place.path.length - 1; i >= 0; i -= 1) {
    const step = place.path[i];
    const row = stepRow(root, step.key, step.index, true);
    if (!row) continue;
    root.scrollTop += row.getBoundingClientRect().top - viewTop(root) - step.offset;
    return true;
  }
  return false;
}

// Draws more of the root's shown lists where the view nears an end of what is
// drawn, and lets go of rows far out of sight, until nothing more is needed.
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
      if (isShown(list) && growList(list, stepLists.get(list), root)) grown = true;
    }
    if (!grown) return;
  }
}

function growList(list, state, root) {
  const first = list.firstElementChild;
  const last = list.lastElementChild;
  if (!first) return false;
  const view = root.getBoundingClientRect();
  const margin = 2 * root.clientHeight;
  if (state.to < state.items.length && last.getBoundingClientRect().bottom < view.bottom + margin) {
    const to = Math.min(state.items.length, state.to + STEP_SIZE);
    list.insertAdjacentHTML('beforeend', stepsHtml(state, state.to, to));
    const rows = Array.prototype.slice.call(list.children, state.to - state.from);
    state.to = to;
    if (state.filled) state.filled(rows);
    const excess = state.to - state.from - DRAWN_MAX;
    const kept = excess > 0 ? list.children[excess] : null;
    if (kept && kept.getBoundingClientRect().top < view.top - margin && !holdsFocus(list, 0, excess)) {
      keepingRow(root, kept, () => removeRows(list, 0, excess));
      state.from += excess;
    }
    return true;
  }
  if (state.from > 0 && first.getBoundingClientRect().top > view.top - margin) {
    const from = Math.max(0, state.from - STEP_SIZE);
    keepingRow(root, first, () => {
      list.insertAdjacentHTML('afterbegin', stepsHtml(state, from, state.from));
      if (state.filled) state.filled(Array.prototype.slice.call(list.children, 0, state.from - from));
    });
    state.from = from;
    const excess = state.to - state.from - DRAWN_MAX;
    const count = list.children.length;
    const gone = excess > 0 ? list.children[count - excess] : null;
    if (gone && gone.getBoundingClientRect().top > view.bottom + margin && !holdsFocus(list, count - excess, count)) {
      removeRows(list, count - excess, count);
      state.to -= excess;
    }
    return true;
  }
  return false;
}

function holdsFocus(list, start, end) {
  const active = document.activeElement;
  if (!active || !list.contains(active)) return false;
  for (let i = start; i < end; i += 1) if (list.children[i].contains(active)) return true;
  return false;
}

function removeRows(list, start, end) {
  const range = document.createRange();
  range.setStartBefore(list.children[start]);
  range.setEndAfter(list.children[end - 1]);
  range.deleteContents();
}
