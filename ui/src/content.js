// Site content shared by the news, wiki and rules views: article HTML
// copied through an allow-list, links inside articles.

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
const ARTICLE_TAGS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'UL', 'OL', 'LI', 'STRONG', 'B', 'EM', 'I', 'U', 'S',
  'BLOCKQUOTE', 'CODE', 'PRE', 'BR', 'HR', 'A', 'IMG', 'DIV', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD']);
const ARTICLE_DROPPED = new Set(['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT', 'EMBED', 'FORM', 'VIDEO', 'AUDIO']);

function parseHtml(html) {
  // A site answer whose text is not a string shows as an empty body.
  return new DOMParser().parseFromString(textOr(html), 'text/html');
}

function articleImageUrl(source) {
  if (/^https?:\/\//i.test(source)) return source;
  if (/^[a-z][a-z0-9+.-]*:/i.test(source)) return null;
  return SITE + '/' + source.replace(/^(?:\/|\.\/|\.\.\/)+/, '');
}

function articleLinkUrl(target) {
  let match = /^corvanewiki:([^/]*)\/(.*)$/i.exec(target);
  if (match) return SITE + '/wiki/?c=' + encodeURIComponent(match[1]) + '&p=' + encodeURIComponent(match[2]);
  match = /^corvanearticle:(\d+)$/i.exec(target);
  if (match) return SITE + '/articles/view/' + match[1];
  if (/^https?:\/\//i.test(target)) return target;
  if (target.startsWith('/') && !target.startsWith('//')) return SITE + target;
  return null;
}

function copyArticleNodes(source, target) {
  // A sibling walk and plain attribute writes: rules pages may be megabytes.
  for (let node = source.firstChild; node !== null; node = node.nextSibling) {
    if (node.nodeType === Node.TEXT_NODE) {
      target.appendChild(document.createTextNode(node.nodeValue));
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    // HTML names are upper case already; SVG and MathML ones are not.
    const tag = node.namespaceURI === HTML_NAMESPACE ? node.tagName : node.tagName.toUpperCase();
    if (ARTICLE_DROPPED.has(tag)) continue;
    if (!ARTICLE_TAGS.has(tag)) {
      copyArticleNodes(node, target);
      continue;
    }
    const copy = document.createElement(tag);
    if (tag === 'IMG') {
      const url = articleImageUrl(node.getAttribute('src') || '');
      if (url === null) continue;
      copy.setAttribute('src', url);
      copy.setAttribute('alt', node.getAttribute('alt') || '');
      copy.setAttribute('loading', 'lazy');
    } else if (tag === 'A') {
      const url = articleLinkUrl(node.getAttribute('href') || '');
      if (url !== null) copy.setAttribute('href', url);
    }
    copyArticleNodes(node, copy);
    target.appendChild(copy);
  }
}

function onArticleClick(event) {
  const link = event.target.closest('a');
  if (!link) return;
  event.preventDefault();
  const href = link.getAttribute('href');
  if (!href) return;
  const siteLink = link.classList.contains('article-site-link');
  let pathAndQuery = href;
  try {
    const url = new URL(href);
    pathAndQuery = url.pathname + url.search;
  } catch (error) { /* keep the text as it is */ }
  const wiki = /\/wiki\/\?c=[^&]*&p=([^&#]*)/.exec(pathAndQuery);
  if (wiki && !siteLink) {
    let slug = wiki[1];
    try { slug = decodeURIComponent(slug); } catch (error) { /* keep the raw slug */ }
    openWikiPage(slug);
    return;
  }
  const article = /\/articles\/view\/(\d+)/.exec(pathAndQuery);
  if (article && !siteLink && newsItem(article[1])) {
    openNews(article[1]);
    return;
  }
  invoke('open_url', { url: href }).catch((error) => toast(errorText(error)));
}

function siteLinkHtml(url) {
  return '<a class="btn btn-ghost article-site-link" href="' + escapeHtml(url) + '">Читать на сайте</a>';
}

for (const id of ['#news-article', '#wiki-article', '#rules-article']) $(id).addEventListener('click', onArticleClick);
document.addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const item = target.closest('[data-news]');
  if (item) { openNews(item.dataset.news); return; }
  const filter = target.closest('[data-news-filter]');
  if (filter) { newsFilter = filter.dataset.newsFilter; renderNewsFilters(); renderNewsList(); return; }
  const wiki = target.closest('#page-wiki [data-wiki-page]');
  if (wiki) { openWikiPage(wiki.dataset.wikiPage); return; }
  const rules = target.closest('[data-rules]');
  if (rules) { rulesCurrent = rules.dataset.rules; renderRules(); }
});
