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

function renderHomeNews() {
  const list = $('#home-news-list');
  if (newsView.items === null) {
    list.innerHTML = '<p class="muted">' + escapeHtml(newsStatusText()) + '</p>';
    return;
  }
  list.innerHTML = newsView.items.slice(0, 3).map((item) =>
    '<button class="home-news-item" type="button" data-news="' + escapeHtml(item.id) + '">' +
      '<span class="news-meta">' + escapeHtml(newsMeta(item, ', ', newsTagShown(item).toLowerCase())) + '</span>' +
      '<span class="news-title">' + escapeHtml(clipText(item.title, TITLE_SHOWN)) + '</span></button>').join('');
}

// At most CHIPS_SHOWN chips besides "Все", in the order of first occurrence; the
// pressed one is always among them.
const CHIPS_SHOWN = 40;

function renderNewsFilters() {
  const items = newsView.items || [];
  const pressed = newsView.filter;
  const tags = new Set(['all']);
  for (const item of items) {
    if (tags.size > CHIPS_SHOWN) break;
    tags.add(newsTag(item));
  }
  if (pressed !== 'all' && !tags.has(pressed) && items.some((item) => newsTag(item) === pressed)) {
    tags.add(pressed);
  }
  $('#news-filters').innerHTML = Array.from(tags, (tag) =>
    '<button class="chip" type="button" data-news-filter="' + escapeHtml(tag) + '" aria-pressed="' +
      (tag === pressed ? 'true' : 'false') + '">' + escapeHtml(tag === 'all' ? 'Все' : clipText(tag, TAG_SHOWN)) +
      '</button>').join('');
  showPressedChip();
}

// The chips scroll within a few rows: the pressed one is scrolled into them
// when it lies outside (only the chips move, never the view).
function showPressedChip() {
  const chips = $('#news-filters');
  const chip = $('[aria-pressed="true"]', chips);
  if (!chip || chips.scrollHeight <= chips.clientHeight) return;
  // The chip's top and bottom within the chips' scrolled content, with the
  // room kept for its focus ring.
  const ring = parseFloat(getComputedStyle(chips).paddingTop);
  const origin = chips.getBoundingClientRect().top + chips.clientTop - chips.scrollTop;
  const box = chip.getBoundingClientRect();
  const top = box.top - origin - ring;
  const bottom = box.bottom - origin + ring;
  if (top < chips.scrollTop) chips.scrollTop = top;
  else if (bottom > chips.scrollTop + chips.clientHeight) chips.scrollTop = bottom - chips.clientHeight;
}

// Drawn in steps (see steps.js); with `reveal`, the current item is drawn and
// brought into view.
function renderNewsList(reveal = false) {
  const list = $('#news-list');
  redrawSteps(list, (place) => {
    if (newsView.items === null) {
      list.innerHTML = '<p class="muted">' + escapeHtml(newsStatusText()) + '</p>';
      return null;
    }
    const current = String(newsView.currentId);
    const items = newsView.items.filter((item) => newsView.filter === 'all' || newsTag(item) === newsView.filter);
    const entry = (item) =>
      '<button class="index-entry" type="button" data-news="' + escapeHtml(item.id) + '"' +
        (String(item.id) === current ? ' aria-current="true"' : '') + '>' +
        '<span class="index-meta">' + (item.date ? escapeHtml(item.date) + ' · ' : '') +
          '<span class="tag">' + escapeHtml(newsTagShown(item)) + '</span></span>' +
        '<span class="index-title">' + escapeHtml(clipText(item.title, TITLE_SHOWN)) + '</span></button>';
    const chosen = reveal ? items.findIndex((item) => String(item.id) === current) : -1;
    const at = stepsAt(place, newsView.filter, items.length, chosen);
    drawSteps(list, list, { key: newsView.filter, items, entry }, at.at);
    return at.moved ? list.querySelector('[aria-current]') : null;
  });
}

async function refreshNews() {
  let offline = false;
  try {
    const result = await invoke('fetch_news');
    newsView.items = newsItems(result.articles);
    newsView.failed = false;
    if (!newsItem(newsView.currentId)) newsView.currentId = newsView.items.length ? newsView.items[0].id : null;
    offline = !!result.offline;
  } catch (error) {
    if (newsView.items === null) newsView.failed = true;
  }
  renderHomeNews();
  renderNewsFilters();
  renderNewsList();
  if (document.body.dataset.page === 'news' && String(newsView.renderedId) !== String(newsView.currentId)) renderArticle();
  if (offline) toast('Нет связи с сайтом, показаны сохранённые новости');
}

function openNews(id) {
  const item = newsItem(id);
  newsView.currentId = item ? item.id : id;
  if (item && newsView.filter !== 'all' && newsTag(item) !== newsView.filter) {
    newsView.filter = 'all';
    renderNewsFilters();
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
  copyArticleNodes(parseHtml(html).body, body);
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
