// Wiki: category tree, search and pages.

const wikiView = {
  index: siteContent('fetch_wiki_index', (answer) => wikiIndex(answer.categories), drawWikiIndex),
  pageSlug: null,      // the page chosen
  pages: new Map(),    // pages that have come, by slug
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
  renderWikiTree();
  if (!wikiView.index.loading() && wikiView.pageSlug === null) {
    $('#wiki-article').innerHTML = '<p class="muted">Выберите статью слева.</p>';
  }
}

function wikiLink(page) {
  return '<button class="wiki-link" type="button" data-wiki-page="' + escapeHtml(page.slug) + '"' +
    (page.slug === wikiView.pageSlug ? ' aria-current="true"' : '') + '>' + escapeHtml(clipText(page.title, TITLE_SHOWN)) +
    '</button>';
}

// Each category is placed once: the first category of a slug to be rendered
// takes the children of that slug, and another of the same slug finds none
// left. So a malformed index (repeated slugs, cycles) can neither repeat nor
// loop. Answers the markup and whether the chosen page lies in the branch.
function wikiBranch(category, byParent) {
  const children = bySort(byParent.get(category.slug) || []);
  byParent.delete(category.slug);
  let holds = wikiView.pageSlug !== null && category.pages.some((page) => page.slug === wikiView.pageSlug);
  let inner = '';
  for (const child of children) {
    const branch = wikiBranch(child, byParent);
    inner += branch.html;
    holds = holds || branch.holds;
  }
  inner += bySort(category.pages).map(wikiLink).join('');
  return {
    holds,
    html: '<details class="wiki-branch"' + (holds ? ' open' : '') + '>' +
      '<summary>' + escapeHtml(clipText(category.name, TITLE_SHOWN)) + '</summary>' +
      '<div class="wiki-branch-body">' + inner + '</div></details>',
  };
}

function renderWikiTree() {
  const tree = $('#wiki-tree');
  const categories = wikiView.index.value;
  if (categories === null) {
    forgetSteppedList(tree);
    tree.innerHTML = '<p class="muted">' + (wikiView.index.loading() ? 'Загружаем вики…' : 'Вики сейчас недоступна.') + '</p>';
    return;
  }
  const search = $('#wiki-search').value.trim().toLowerCase();
  if (search) {
    const found = [];
    for (const category of categories) {
      for (const page of category.pages) if (page.title.toLowerCase().includes(search)) found.push(page);
    }
    // Results are drawn in steps, always down to the chosen page.
    if (found.length) {
      renderSteppedList(tree, search, found, wikiLink, found.findIndex((page) => page.slug === wikiView.pageSlug) + 1);
      return;
    }
    forgetSteppedList(tree);
    tree.innerHTML = '<p class="muted">Ничего не найдено.</p>';
    return;
  }
  forgetSteppedList(tree);
  const roots = bySort(categories.filter((category) => !category.parentSlug));
  const byParent = new Map();
  for (const category of categories) {
    if (!category.parentSlug) continue;
    if (!byParent.has(category.parentSlug)) byParent.set(category.parentSlug, []);
    byParent.get(category.parentSlug).push(category);
  }
  tree.innerHTML = roots.map((category) => wikiBranch(category, byParent).html).join('');
}

async function openWikiPage(slug) {
  wikiView.pageSlug = slug;
  if (document.body.dataset.page !== 'wiki') showPage('wiki');
  renderWikiTree();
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
  copyArticleNodes(parseHtml(page.contentHtml).body, $('#wiki-body'));
  area.scrollTop = 0;
}

$('#wiki-search').addEventListener('input', renderWikiTree);
