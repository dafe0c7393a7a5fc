// Home and news.

const newsView = {
  items: null,         // the news list, once one has come
  failed: false,       // no list has come, and the last ask failed
  filter: 'all',       // the pressed chip
  currentId: null,     // the item chosen
  renderedId: null,    // the item whose article is drawn
  bodies: new Map(),   // article texts that have come, by id
};

// News items come from the site or its cache as they were sent: an item that
// is not a record, or has no whole-number id or no title, is left out; an
// optional field of another type reads as absent.
function newsItems(articles) {
  const items = [];
  for (const item of Array.isArray(articles) ? articles : []) {
    if (!isRecord(item)) continue;
    if (!Number.isSafeInteger(item.id) || item.id < 0) continue;
    if (typeof item.title !== 'string' || item.title.trim() === '') continue;
    items.push({
      id: item.id,
      title: item.title,
      category: textOr(item.category),
      date: newsDate(item.created),
      excerpt: textOr(item.excerpt),
      // Only a path on the site: anything else after the origin could leave it.
      url: typeof item.url === 'string' && item.url.startsWith('/') ? item.url : null,
    });
  }
  return items;
}

function newsTag(item) {
  return item.category ? item.category : 'Новости';
}

// The date of a creation time in seconds, or an empty text when it is no number
// or out of the calendar's range. Made once per item, when the list arrives.
function newsDate(created) {
  if (!Number.isFinite(created)) return '';
  const ms = created * 1000;
  return Number.isNaN(new Date(ms).getTime()) ? '' : formatDate(ms);
}

// The tag as a chip or a meta line shows it.
function newsTagShown(item) {
  return clipText(newsTag(item), TAG_SHOWN);
}

// The date and the shown tag joined, or the tag alone for an item without a date.
function newsMeta(item, joint, tag) {
  return item.date ? item.date + joint + tag : tag;
}

function newsItem(id) {
  return newsView.items ? newsView.items.find((item) => String(item.id) === String(id)) : undefined;
}

function newsStatusText() {
  return newsView.failed ? 'Не удалось загрузить новости. Проверьте подключение к интернету.' : 'Загружаем новости…';
}

// The first three items. A link that had the focus keeps it, or, when its
// item is no longer among them, the link now in its place.
function renderHomeNews() {
  const list = $('#home-news-list');
  const active = document.activeElement;
  const links = () => $$('[data-news]', list);
  const focused = active && active.parentElement === list && active.dataset.news !== undefined
    ? { id: active.dataset.news, index: links().indexOf(active) } : null;
  if (newsView.items === null) {
    list.innerHTML = '<p class="muted">' + escapeHtml(newsStatusText()) + '</p>';
    return;
  }
  list.innerHTML = newsView.items.slice(0, 3).map((item) =>
    '<button class="home-news-item" type="button" data-news="' + escapeHtml(item.id) + '">' +
      '<span class="news-meta">' + escapeHtml(newsMeta(item, ', ', newsTagShown(item).toLowerCase())) + '</span>' +
      '<span class="news-title">' + escapeHtml(clipText(item.title, TITLE_SHOWN)) + '</span></button>').join('');
  if (focused) {
    const shown = links();
    const link = shown.find((entry) => entry.dataset.news === focused.id) || shown[Math.min(focused.index, shown.length - 1)];
    if (link) link.focus({ preventScroll: true });
  }
}

// A chip for "all" ("Все"), then one for every tag, in the order of first
// occurrence. The chips scroll within a few rows and are drawn in steps (see
// steps.js); with `reveal`, the pressed one is drawn and brought into them (only
// the chips move, never the view).
function renderNewsFilters(reveal = false) {
  const chips = $('#news-filters');
  const tags = new Set(['all']);
  for (const item of newsView.items || []) tags.add(newsTag(item));
  const entry = (tag) =>
    '<button class="chip" type="button" data-news-filter="' + escapeHtml(tag) + '" aria-pressed="' +
      (tag === newsView.filter ? 'true' : 'false') + '">' + escapeHtml(tag === 'all' ? 'Все' : clipText(tag, TAG_SHOWN)) +
      '</button>';
  redrawSteps(chips, () => {
    drawSteps(chips, chips, { key: 'chips', items: Array.from(tags), keyOf: (tag) => tag, entry, chosen: newsView.filter });
  }, reveal);
}

// Brings the pressed chip into the chips' view (as the news view is shown).
function showPressedChip() {
  revealStep($('#news-filters'), newsView.filter);
}

// Drawn in steps (see steps.js); with `reveal`, the current item is drawn and
// brought into view.
function renderNewsList(reveal = false) {
  const list = $('#news-list');
  redrawSteps(list, () => {
    if (newsView.items === null) {
      list.innerHTML = '<p class="muted">' + escapeHtml(newsStatusText()) + '</p>';
      return;
    }
    const current = String(newsView.currentId);
    const items = newsView.items.filter((item) => newsView.filter === 'all' || newsTag(item) === newsView.filter);
    const entry = (item) =>
      '<button class="index-entry" type="button" data-news="' + escapeHtml(item.id) + '"' +
        (String(item.id) === current ? ' aria-current="true"' : '') + '>' +
        '<span class="index-meta">' + (item.date ? escapeHtml(item.date) + ' · ' : '') +
          '<span class="tag">' + escapeHtml(newsTagShown(item)) + '</span></span>' +
        '<span class="index-title">' + escapeHtml(clipText(item.title, TITLE_SHOWN)) + '</span></button>';
    drawSteps(list, list, { key: newsView.filter, items, keyOf: (item) => String(item.id), entry, chosen: current });
  }, reveal);
}

// Whether two news lists show the same.
function sameNews(a, b) {
  return a.length === b.length && JSON.stringify(a) === JSON.stringify(b);
}

// A list the same as the one shown changes nothing on screen.
async function refreshNews() {
  let offline = false;
  let changed = false;
  try {
    const result = await invoke('fetch_news');
    const items = newsItems(result.articles);
    changed = newsView.items === null || !sameNews(newsView.items, items);
    if (changed) newsView.items = items;
    newsView.failed = false;
    if (!newsItem(newsView.currentId)) newsView.currentId = newsView.items.length ? newsView.items[0].id : null;
    offline = !!result.offline;
  } catch (error) {
    changed = newsView.items === null && !newsView.failed;
    if (newsView.items === null) newsView.failed = true;
  }
  if (changed) {
    renderHomeNews();
    renderNewsFilters();
    renderNewsList();
  }
  if (document.body.dataset.page === 'news' && String(newsView.renderedId) !== String(newsView.currentId)) renderArticle();
  if (offline) toast('Нет связи с сайтом, показаны сохранённые новости');
}

function openNews(id) {
  const item = newsItem(id);
  newsView.currentId = item ? item.id : id;
  if (item && newsView.filter !== 'all' && newsTag(item) !== newsView.filter) {
    newsView.filter = 'all';
    renderNewsFilters(true);
  }
  renderNewsList(true);
  showPage('news');
}

function renderArticle() {
  const area = $('#news-article');
  const item = newsItem(newsView.currentId);
  newsView.renderedId = item ? item.id : null;
  if (!item) {
    area.innerHTML = '<p class="muted">' + escapeHtml(newsView.items !== null ? 'Выберите новость в списке слева.' : newsStatusText()) + '</p>';
    return;
  }
  area.innerHTML = '<div class="article-meta">' + escapeHtml(newsMeta(item, ' · ', newsTagShown(item))) + '</div>' +
    '<h1 class="article-title">' + escapeHtml(clipText(item.title, TITLE_SHOWN)) + '</h1>' +
    '<div id="article-body" class="article-body"><p class="muted">Загружаем статью…</p></div>' +
    (item.url !== null ? siteLinkHtml(SITE + item.url) : '');
  area.scrollTop = 0;
  loadArticleBody(item.id);
}

function fillArticleBody(html) {
  const body = $('#article-body');
  if (!body) return;
  body.textContent = '';
  articleFromHtml(html, body);
}

async function loadArticleBody(id) {
  const key = String(id);
  if (newsView.bodies.has(key)) {
    fillArticleBody(newsView.bodies.get(key));
    return;
  }
  const chosen = whileChosen(() => String(newsView.currentId), key);
  try {
    const answer = await invoke('fetch_article', { id: Number(id) });
    newsView.bodies.set(key, answer.contentHtml);
    if (chosen()) fillArticleBody(answer.contentHtml);
  } catch (error) {
    const item = newsItem(id);
    const body = $('#article-body');
    if (chosen() && body && item) {
      const excerpt = document.createElement('p');
      appendArticleText(item.excerpt + '…', excerpt);
      body.replaceChildren(excerpt);
      body.insertAdjacentHTML('beforeend', '<p class="muted">Полный текст загрузить не удалось.</p>');
    }
  }
}

// The logo eases in only the first time home is shown.
$('.hero-logo').addEventListener('animationend', () => document.body.classList.add('logo-shown'), { once: true });
