// Wiki: category tree, search and pages.

let wikiCategories = null;
let wikiLoading = false;
let wikiPageSlug = null;
const wikiPages = new Map();

function bySort(list) {
  return list.map((value, index) => ({ value, index }))
    .sort((a, b) => (Number(a.value.sort) - Number(b.value.sort)) || (a.index - b.index))
    .map((pair) => pair.value);
}

async function loadWiki() {
  if (wikiCategories !== null || wikiLoading) return;
  wikiLoading = true;
  renderWikiTree();
  try {
    const index = await invoke('fetch_wiki_index');
    wikiCategories = Array.isArray(index.categories) ? index.categories : [];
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

// The index comes from outside: a category reached twice on one path (repeated
// slugs) is not descended into again, so a malformed index cannot loop.
function wikiChildren(category, path) {
  return bySort(wikiCategories.filter((child) => child.parentSlug === category.slug && !path.includes(child)));
}

function wikiHolds(category, path = [category]) {
  if ((category.pages || []).some((page) => page.slug === wikiPageSlug)) return true;
  return wikiChildren(category, path).some((child) => wikiHolds(child, path.concat([child])));
}

function wikiBranch(category, path = [category]) {
  const children = wikiChildren(category, path);
  return '<details class="wiki-branch"' + (wikiPageSlug !== null && wikiHolds(category) ? ' open' : '') + '>' +
    '<summary>' + escapeHtml(category.name) + '</summary>' +
    '<div class="wiki-branch-body">' + children.map((child) => wikiBranch(child, path.concat([child]))).join('') +
    bySort(category.pages || []).map(wikiLink).join('') + '</div></details>';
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
      for (const page of category.pages || []) if (String(page.title).toLowerCase().includes(search)) found.push(page);
    }
    tree.innerHTML = found.length ? found.map(wikiLink).join('') : '<p class="muted">Ничего не найдено.</p>';
    return;
  }
  tree.innerHTML = bySort(wikiCategories.filter((category) => !category.parentSlug))
    .map((category) => wikiBranch(category)).join('');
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
