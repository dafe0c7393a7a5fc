// Home and news.

let news = null;
let newsFailed = false;
let newsFilter = 'all';
let currentNewsId = null;
let renderedNewsId = null;
const articleBodies = new Map();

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
      created: Number.isFinite(item.created) ? item.created : null,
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

// The item's date, or an empty text when it has none that a calendar holds.
function newsDate(item) {
  if (item.created === null) return '';
  const ms = item.created * 1000;
  return Number.isNaN(new Date(ms).getTime()) ? '' : formatDate(ms);
}

// The date and the tag joined, or the tag alone for an item without a date.
function newsMeta(item, joint, tag) {
  const date = newsDate(item);
  return date ? date + joint + tag : tag;
}

function newsItem(id) {
  return news ? news.find((item) => String(item.id) === String(id)) : undefined;
}

function newsStatusText() {
  return newsFailed ? 'Не удалось загрузить новости. Проверьте подключение к интернету.' : 'Загружаем новости…';
}

function renderHomeNews() {
  const list = $('#home-news-list');
  if (news === null) {
    list.innerHTML = '<p class="muted">' + escapeHtml(newsStatusText()) + '</p>';
    return;
  }
  list.innerHTML = news.slice(0, 3).map((item) =>
    '<button class="home-news-item" type="button" data-news="' + escapeHtml(item.id) + '">' +
      '<span class="news-meta">' + escapeHtml(newsMeta(item, ', ', newsTag(item).toLowerCase())) + '</span>' +
      '<span class="news-title">' + escapeHtml(item.title) + '</span></button>').join('');
}

function renderNewsFilters() {
  const tags = ['all'];
  for (const item of news || []) if (!tags.includes(newsTag(item))) tags.push(newsTag(item));
  $('#news-filters').innerHTML = tags.map((tag) =>
    '<button class="chip" type="button" data-news-filter="' + escapeHtml(tag) + '" aria-pressed="' +
      (tag === newsFilter ? 'true' : 'false') + '">' + escapeHtml(tag === 'all' ? 'Все' : tag) + '</button>').join('');
}

function renderNewsList() {
  const list = $('#news-list');
  if (news === null) {
    list.innerHTML = '<p class="muted">' + escapeHtml(newsStatusText()) + '</p>';
    return;
  }
  list.innerHTML = news.filter((item) => newsFilter === 'all' || newsTag(item) === newsFilter).map((item) => {
    const date = newsDate(item);
    return '<button class="index-entry" type="button" data-news="' + escapeHtml(item.id) + '"' +
      (String(item.id) === String(currentNewsId) ? ' aria-current="true"' : '') + '>' +
      '<span class="index-meta">' + (date ? escapeHtml(date) + ' · ' : '') +
        '<span class="tag">' + escapeHtml(newsTag(item)) + '</span></span>' +
      '<span class="index-title">' + escapeHtml(item.title) + '</span></button>';
  }).join('');
}

async function refreshNews() {
  let offline = false;
  try {
    const result = await invoke('fetch_news');
    news = newsItems(result.articles);
    newsFailed = false;
    if (!newsItem(currentNewsId)) currentNewsId = news.length ? news[0].id : null;
    offline = !!result.offline;
  } catch (error) {
    if (news === null) newsFailed = true;
  }
  renderHomeNews();
  renderNewsFilters();
  renderNewsList();
  if (document.body.dataset.page === 'news' && String(renderedNewsId) !== String(currentNewsId)) renderArticle();
  if (offline) toast('Нет связи с сайтом, показаны сохранённые новости');
}

function openNews(id) {
  const item = newsItem(id);
  currentNewsId = item ? item.id : id;
  if (item && newsFilter !== 'all' && newsTag(item) !== newsFilter) {
    newsFilter = 'all';
    renderNewsFilters();
  }
  renderNewsList();
  showPage('news');
}

function renderArticle() {
  const area = $('#news-article');
  const item = newsItem(currentNewsId);
  renderedNewsId = item ? item.id : null;
  if (!item) {
    area.innerHTML = '<p class="muted">' + escapeHtml(news !== null ? 'Выберите новость в списке слева.' : newsStatusText()) + '</p>';
    return;
  }
  area.innerHTML = '<div class="article-meta">' + escapeHtml(newsMeta(item, ' · ', newsTag(item))) + '</div>' +
    '<h1 class="article-title">' + escapeHtml(item.title) + '</h1>' +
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
  if (articleBodies.has(key)) {
    fillArticleBody(articleBodies.get(key));
    return;
  }
  try {
    const answer = await invoke('fetch_article', { id: Number(id) });
    articleBodies.set(key, answer.contentHtml);
    if (String(currentNewsId) === key) fillArticleBody(answer.contentHtml);
  } catch (error) {
    const item = newsItem(id);
    const body = $('#article-body');
    if (String(currentNewsId) === key && body && item) {
      body.innerHTML = '<p>' + escapeHtml(item.excerpt + '…') + '</p><p class="muted">Полный текст загрузить не удалось.</p>';
    }
  }
}

// The logo eases in only the first time home is shown.
$('.hero-logo').addEventListener('animationend', () => document.body.classList.add('logo-shown'), { once: true });
