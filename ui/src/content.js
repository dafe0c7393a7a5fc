// Site content shared by the news, wiki and rules views: article HTML
// copied through an allow-list, links inside articles.

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
const ARTICLE_TAGS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'UL', 'OL', 'LI', 'STRONG', 'B', 'EM', 'I', 'U', 'S',
  'BLOCKQUOTE', 'CODE', 'PRE', 'BR', 'HR', 'A', 'IMG', 'DIV', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD']);
const ARTICLE_DROPPED = new Set(['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT', 'EMBED', 'FORM', 'VIDEO', 'AUDIO']);

// The engine lays out a word of tens of thousands of characters in time that
// grows far faster than its length (a 1 MiB word in a list: minutes). Site
// texts in lists, chips, headings and buttons are cut before they are laid out;
// article bodies keep their text, with a break opportunity in every long word.
const TITLE_SHOWN = 160;
const TAG_SHOWN = 60;
const WORD_PIECE = 1000;
const MARKS_KEPT = 8;
const MARK = /^\p{M}/u;

// The text itself when it has at most `max` UTF-16 units, else its start and
// an ellipsis, `max` units in all; a surrogate pair is never split.
function clipText(text, max) {
  if (text.length <= max) return text;
  let end = max - 1;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end) + '…';
}

function isBreakSpace(code) {
  return code === 32 || code === 9 || code === 10 || code === 12 || code === 13;
}

// Appends the text, with an empty WBR before every character of a word that
// follows WORD_PIECE others without a break: `word.run` counts the characters
// of the word under way, which may have begun in earlier texts and elements.
// The second half of a surrogate pair and up to MARKS_KEPT marks stay with the
// character before them.
function appendArticleText(text, target, word = { run: 0 }) {
  let run = word.run;
  let from = 0;
  if (run + text.length < WORD_PIECE) {
    let end = text.length;
    while (end > 0 && !isBreakSpace(text.charCodeAt(end - 1))) end -= 1;
    word.run = end > 0 ? text.length - end : run + text.length;
    target.appendChild(document.createTextNode(text));
    return;
  }
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (isBreakSpace(code)) {
      run = 0;
      continue;
    }
    if (run >= WORD_PIECE && !(code >= 0xdc00 && code <= 0xdfff) &&
        !(run < WORD_PIECE + MARKS_KEPT && code >= 0x300 && MARK.test(String.fromCodePoint(text.codePointAt(i))))) {
      if (i > from) target.appendChild(document.createTextNode(text.slice(from, i)));
      target.appendChild(document.createElement('wbr'));
      from = i;
      run = 0;
    }
    run += 1;
  }
  if (from < text.length) target.appendChild(document.createTextNode(text.slice(from)));
  word.run = run;
}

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

// The kept tags inside which a word may go on from the text around them; any
// other kept element ends the word before it and at its end.
const ARTICLE_INLINE = new Set(['STRONG', 'B', 'EM', 'I', 'U', 'S', 'CODE', 'A']);

function copyArticleNodes(source, target) {
  copyArticleChildren(source, target, { run: 0 });
}

function copyArticleChildren(source, target, word) {
  // A sibling walk and plain attribute writes: rules pages may be megabytes.
  for (let node = source.firstChild; node !== null; node = node.nextSibling) {
    if (node.nodeType === Node.TEXT_NODE) {
      appendArticleText(node.nodeValue, target, word);
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    // HTML names are upper case already; SVG and MathML ones are not.
    const tag = node.namespaceURI === HTML_NAMESPACE ? node.tagName : node.tagName.toUpperCase();
    if (ARTICLE_DROPPED.has(tag)) continue;
    if (!ARTICLE_TAGS.has(tag)) {
      copyArticleChildren(node, target, word);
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
    const inline = ARTICLE_INLINE.has(tag);
    if (!inline) word.run = 0;
    copyArticleChildren(node, copy, word);
    if (!inline) word.run = 0;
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

// Site content a view loads when it is first shown, and keeps: it is asked
// again on a later showing only when none came. `make` turns the answer into
// the content, or null where there is none to show; `drawn` is called as a load
// starts and once it has ended (`loading()` tells the two apart).
function siteContent(command, make, drawn) {
  const content = { value: null };
  const run = once(async () => {
    try {
      content.value = make(await invoke(command));
    } catch (error) {
      content.value = null;
    }
  }, drawn);
  content.loading = () => run.busy;
  content.load = async () => {
    if (content.value === null) await run();
  };
  return content;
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
  if (filter) { newsView.filter = filter.dataset.newsFilter; renderNewsFilters(); renderNewsList(); return; }
  const wiki = target.closest('#page-wiki [data-wiki-page]');
  if (wiki) { openWikiPage(wiki.dataset.wikiPage); return; }
  const rules = target.closest('[data-rules]');
  if (rules) { rulesView.current = rules.dataset.rules; renderRules(); }
});
