// Wiki: category tree, search and pages.

const wikiView = {
  index: siteContent('fetch_wiki_index', (answer) => wikiIndex(answer.categories), drawWikiIndex),
  pageSlug: null,      // the page chosen
  pages: new Map(),    // pages that have come, by slug
  plan: null,          // the tree as drawn (see wikiPlan), or null
};

function bySort(list) {
  return list.map((value, index) => ({ value, index }))
    .sort((a, b) => (a.value.sort - b.value.sort) || (a.index - b.index))
    .map((pair) => pair.value);
}

// The index comes from the site as it was sent: entries that are not records,
// and pages without a text slug and title, are left out; another field of the
// wrong type reads as absent (an empty text, order 0, no pages).
function wikiIndex(categories) {
  const order = (value) => (Number.isFinite(value) ? value : 0);
  return (Array.isArray(categories) ? categories : []).filter(isRecord).map((category) => ({
    slug: textOr(category.slug),
    parentSlug: textOr(category.parentSlug),
    name: textOr(category.name),
    sort: order(category.sort),
    pages: (Array.isArray(category.pages) ? category.pages : [])
      .filter((page) => isRecord(page) && typeof page.slug === 'string' && typeof page.title === 'string')
      .map((page) => ({ slug: page.slug, title: page.title, sort: order(page.sort) })),
  }));
}

// A page comes from the site as it was sent: a field of the wrong type reads as
// an empty text. Its slug is the one asked for when it names none; a missing
// category slug is the one of the category that lists the page, if any. A step
// to a neighbour needs a text slug and title, else it is none.
function wikiPage(page, slug) {
  const record = isRecord(page) ? page : {};
  const step = (value) => (isRecord(value) && typeof value.slug === 'string' && value.slug !== '' &&
    typeof value.title === 'string' && value.title.trim() !== '' ? { slug: value.slug, title: value.title } : null);
  const pageSlug = textOr(record.slug) || slug;
  return {
    title: textOr(record.title),
    catName: textOr(record.catName),
    catSlug: textOr(record.catSlug) || wikiCategoryOf(pageSlug),
    slug: pageSlug,
    contentHtml: textOr(record.contentHtml),
    prev: step(record.prev),
    next: step(record.next),
  };
}

// The slug of the index's first category that lists the page, or an empty text.
function wikiCategoryOf(slug) {
  for (const category of wikiView.index.value || []) {
    if (category.pages.some((page) => page.slug === slug)) return category.slug;
  }
  return '';
}

function loadWiki() {
  return wikiView.index.load();
}

// The tree as the index starts and ends loading; once it has, the article area
// asks for a choice if none is made.
function drawWikiIndex() {
  renderWikiTree(true);
  if (!wikiView.index.loading() && wikiView.pageSlug === null) {
    $('#wiki-article').innerHTML = '<p class="muted">Выберите статью слева.</p>';
  }
}

function wikiLink(page) {
  return '<button class="wiki-link" type="button" data-wiki-page="' + escapeHtml(page.slug) + '"' +
    (page.slug === wikiView.pageSlug ? ' aria-current="true"' : '') + '>' + escapeHtml(clipText(page.title, TITLE_SHOWN)) +
    '</button>';
}

// The tree of categories as it is drawn. Each category is placed once: the
// first category of a slug to be placed takes the categories whose parent is
// that slug, and another of the same slug finds none left, so a malformed index
// (repeated slugs, cycles) can neither repeat nor loop. A node knows whether
// the chosen page lies in its branch.
function wikiPlan(categories) {
  const byParent = new Map();
  for (const category of categories) {
    if (!category.parentSlug) continue;
    if (!byParent.has(category.parentSlug)) byParent.set(category.parentSlug, []);
    byParent.get(category.parentSlug).push(category);
  }
  const nodes = [];
  const seen = new Map();
  const place = (category) => {
    // The key of a branch is its slug, told apart from earlier ones of the same slug.
    const repeat = seen.get(category.slug) || 0;
    seen.set(category.slug, repeat + 1);
    const node = { category, id: nodes.length, key: category.slug + '#' + repeat, children: [], items: null };
    nodes.push(node);
    const children = bySort(byParent.get(category.slug) || []);
    byParent.delete(category.slug);
    node.holds = wikiView.pageSlug !== null && category.pages.some((page) => page.slug === wikiView.pageSlug);
    for (const child of children) {
      const inner = place(child);
      node.children.push(inner);
      node.holds = node.holds || inner.holds;
    }
    return node;
  };
  return { nodes, roots: bySort(categories.filter((category) => !category.parentSlug)).map(place) };
}

// A category's pages in their order, sorted once for the life of the index.
const sortedWikiPages = new WeakMap();

// What a branch lists: its subcategories, then its pages.
function wikiBranchItems(node) {
  if (!node.items) {
    if (!sortedWikiPages.has(node.category)) sortedWikiPages.set(node.category, bySort(node.category.pages));
    node.items = node.children.concat(sortedWikiPages.get(node.category));
  }
  return node.items;
}

// The entry of a branch on the way to the chosen page: its first subcategory
// that holds the page, else the page itself; -1 when the branch does not hold it.
function wikiChosenIn(items) {
  return items.findIndex((item) => (item.category ? item.holds : item.slug === wikiView.pageSlug));
}

// A collapsible branch, open when it holds the chosen page. What it lists is
// drawn in steps once it is open.
function wikiBranch(node) {
  return '<details class="wiki-branch" data-branch="' + node.id + '"' + (node.holds ? ' open' : '') + '>' +
    '<summary>' + escapeHtml(clipText(node.category.name, TITLE_SHOWN)) + '</summary>' +
    '<div class="wiki-branch-body"></div></details>';
}

function wikiEntry(item) {
  return item.category ? wikiBranch(item) : wikiLink(item);
}

// The key of an entry of a branch: a subcategory or a page.
function wikiKey(item) {
  return item.category ? 'branch:' + item.key : 'page:' + item.slug;
}

// The key of a list's entry on the way to the chosen page, or null.
function wikiChosenKey(items) {
  const chosen = wikiChosenIn(items);
  return chosen >= 0 ? wikiKey(items[chosen]) : null;
}

// Draws what an open branch lists, unless it is drawn.
function drawWikiBody(details) {
  const body = details.lastElementChild;
  const node = wikiView.plan ? wikiView.plan.nodes[details.dataset.branch] : null;
  if (!node || !details.open || body.childElementCount) return;
  const items = wikiBranchItems(node);
  drawSteps(body, $('#wiki-tree'), { key: 'branch:' + node.key, items, keyOf: wikiKey, entry: wikiEntry,
    chosen: wikiChosenKey(items), filled: fillWikiRows, inner: wikiRowList });
}

function fillWikiRows(rows) {
  for (const row of rows) if (row.open) drawWikiBody(row);
}

function wikiRowList(row) {
  return row.open ? row.lastElementChild : null;
}

// Drawn in steps (see steps.js); with `reveal`, the way to the chosen page is
// drawn, and brought into view when the player's place is elsewhere.
function renderWikiTree(reveal = false) {
  const tree = $('#wiki-tree');
  const categories = wikiView.index.value;
  redrawSteps(tree, () => {
    wikiView.plan = null;
    if (categories === null) {
      tree.innerHTML = '<p class="muted">' + (wikiView.index.loading() ? 'Загружаем вики…' : 'Вики сейчас недоступна.') + '</p>';
      return;
    }
    const search = $('#wiki-search').value.trim().toLowerCase();
    if (search) {
      const found = [];
      for (const category of categories) {
        for (const page of category.pages) if (page.title.toLowerCase().includes(search)) found.push(page);
      }
      if (!found.length) {
        tree.innerHTML = '<p class="muted">Ничего не найдено.</p>';
        return;
      }
      drawSteps(tree, tree, { key: 'search:' + search, items: found, keyOf: (page) => page.slug, entry: wikiLink,
        chosen: wikiView.pageSlug });
      return;
    }
    const plan = wikiPlan(categories);
    wikiView.plan = plan;
    drawSteps(tree, tree, { key: 'tree', items: plan.roots, keyOf: wikiKey, entry: wikiBranch,
      chosen: wikiChosenKey(plan.roots), filled: fillWikiRows, inner: wikiRowList });
  }, reveal);
}

async function openWikiPage(slug) {
  wikiView.pageSlug = slug;
  if (document.body.dataset.page !== 'wiki') showPage('wiki');
  renderWikiTree(true);
  const area = $('#wiki-article');
  if (wikiView.pages.has(slug)) {
    renderWikiPage(wikiView.pages.get(slug));
    return;
  }
  area.innerHTML = '<p class="muted">Загружаем статью…</p>';
  const chosen = whileChosen(() => wikiView.pageSlug, slug);
  try {
    const page = wikiPage(await invoke('fetch_wiki_page', { slug }), slug);
    wikiView.pages.set(slug, page);
    if (chosen()) renderWikiPage(page);
  } catch (error) {
    if (chosen()) area.innerHTML = '<p class="muted">Не удалось загрузить статью.</p>';
  }
}

// A button to a neighbouring page; a long title is cut with an ellipsis inside
// the column and shown whole on hover (up to HOVER_SHOWN characters: a tooltip
// of a title longer than any real one would not fit the screen).
const HOVER_SHOWN = 1000;

function wikiStep(label, step) {
  const text = label + ': ' + clipText(step.title, TITLE_SHOWN);
  const hover = label + ': ' + clipText(step.title, HOVER_SHOWN);
  return '<button class="btn btn-ghost wiki-step" type="button" data-wiki-page="' + escapeHtml(step.slug) + '" title="' +
    escapeHtml(hover) + '"><span class="wiki-step-label">' + escapeHtml(text) + '</span></button>';
}

function renderWikiPage(page) {
  const area = $('#wiki-article');
  let steps = '';
  if (page.prev) steps += wikiStep('Назад', page.prev);
  if (page.next) steps += wikiStep('Дальше', page.next);
  area.innerHTML = (page.catName ? '<div class="article-meta">' + escapeHtml(clipText(page.catName, TITLE_SHOWN)) + '</div>' : '') +
    (page.title ? '<h1 class="article-title">' + escapeHtml(clipText(page.title, TITLE_SHOWN)) + '</h1>' : '') +
    '<div id="wiki-body" class="article-body"></div>' +
    (steps ? '<div class="wiki-steps">' + steps + '</div>' : '') +
    (page.catSlug ? siteLinkHtml(SITE + '/wiki/?c=' + encodeURIComponent(page.catSlug) + '&p=' + encodeURIComponent(page.slug)) : '');
  articleFromHtml(page.contentHtml, $('#wiki-body'));
  area.scrollTop = 0;
}

$('#wiki-search').addEventListener('input', () => renderWikiTree());
// A branch opened by hand draws what it lists.
$('#wiki-tree').addEventListener('toggle', (event) => {
  if (event.target instanceof HTMLDetailsElement && event.target.open) drawWikiBody(event.target);
}, true);
