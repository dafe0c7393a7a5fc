// Wiki: category tree, search and pages.

let wikiCategories = null;
let wikiLoading = false;
let wikiPageSlug = null;
const wikiPages = new Map();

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

async function loadWiki() {
  if (wikiCategories !== null || wikiLoading) return;
  wikiLoading = true;
  renderWikiTree();
  try {
    const index = await invoke('fetch_wiki_index');
    wikiCategories = wikiIndex(index.categories);
  } catch (error) {
    wikiCategories = null;
  }
  wikiLoading = false;
  renderWikiTree();
  if (wikiPageSlug === null) $('#wiki-article').innerHTML = '<p class="muted">Выберите статью слева.</p>';
}

function wikiLink(page) {
  return '<button class="wiki-link" type="button" data-wiki-page="' + escapeHtml(page.slug) + '"' +
    (page.slug === wikiPageSlug ? ' aria-current="true"' : '') + '>' + escapeHtml(page.title) + '</button>';
}

// Each category is placed once: the first category of a slug to be rendered
// takes the children of that slug, and another of the same slug finds none
// left. So a malformed index (repeated slugs, cycles) can neither repeat nor
// loop. Answers the markup and whether the chosen page lies in the branch.
function wikiBranch(category, byParent) {
  const children = bySort(byParent.get(category.slug) || []);
  byParent.delete(category.slug);
  let holds = wikiPageSlug !== null && category.pages.some((page) => page.slug === wikiPageSlug);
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
      '<summary>' + escapeHtml(category.name) + '</summary>' +
      '<div class="wiki-branch-body">' + inner + '</div></details>',
  };
}

function renderWikiTree() {
  const tree = $('#wiki-tree');
  if (wikiCategories === null) {
    tree.innerHTML = '<p class="muted">' + (wikiLoading ? 'Загружаем вики…' : 'Вики сейчас недоступна.') + '</p>';
    return;
  }
  const search = $('#wiki-search').value.trim().toLowerCase();
  if (search) {
    const found = [];
    for (const category of wikiCategories) {
      for (const page of category.pages) if (page.title.toLowerCase().includes(search)) found.push(page);
    }
    tree.innerHTML = found.length ? found.map(wikiLink).join('') : '<p class="muted">Ничего не найдено.</p>';
    return;
  }
  const roots = bySort(wikiCategories.filter((category) => !category.parentSlug));
  const byParent = new Map();
  for (const category of wikiCategories) {
    if (!category.parentSlug) continue;
    if (!byParent.has(category.parentSlug)) byParent.set(category.parentSlug, []);
    byParent.get(category.parentSlug).push(category);
  }
  tree.innerHTML = roots.map((category) => wikiBranch(category, byParent).html).join('');
}

async function openWikiPage(slug) {
  wikiPageSlug = slug;
  if (document.body.dataset.page !== 'wiki') showPage('wiki');
  renderWikiTree();
  const area = $('#wiki-article');
  if (wikiPages.has(slug)) {
    renderWikiPage(wikiPages.get(slug));
    return;
  }
  area.innerHTML = '<p class="muted">Загружаем статью…</p>';
  try {
    const page = await invoke('fetch_wiki_page', { slug });
    wikiPages.set(slug, page);
    if (wikiPageSlug === slug) renderWikiPage(page);
  } catch (error) {
    if (wikiPageSlug === slug) area.innerHTML = '<p class="muted">Не удалось загрузить статью.</p>';
  }
}

function renderWikiPage(page) {
  const area = $('#wiki-article');
  let steps = '';
  if (page.prev) steps += '<button class="btn btn-ghost" type="button" data-wiki-page="' + escapeHtml(page.prev.slug) + '">' + escapeHtml('Назад: ' + page.prev.title) + '</button>';
  if (page.next) steps += '<button class="btn btn-ghost" type="button" data-wiki-page="' + escapeHtml(page.next.slug) + '">' + escapeHtml('Дальше: ' + page.next.title) + '</button>';
  area.innerHTML = '<div class="article-meta">' + escapeHtml(page.catName) + '</div>' +
    '<h1 class="article-title">' + escapeHtml(page.title) + '</h1>' +
    '<div id="wiki-body" class="article-body"></div>' +
    (steps ? '<div class="wiki-steps">' + steps + '</div>' : '') +
    siteLinkHtml(SITE + '/wiki/?c=' + encodeURIComponent(page.catSlug) + '&p=' + encodeURIComponent(page.slug));
  copyArticleNodes(parseHtml(page.contentHtml).body, $('#wiki-body'));
  area.scrollTop = 0;
}

$('#wiki-search').addEventListener('input', renderWikiTree);
