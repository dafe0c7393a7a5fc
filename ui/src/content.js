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

// Where a text needs a break: the offsets before which an empty WBR goes, one
// before every character of a word that follows WORD_PIECE others without a
// break. `word.run` counts the characters of the word under way, which may have
// begun in earlier texts and elements, and is brought to the text's end. The
// second half of a surrogate pair and up to MARKS_KEPT marks stay with the
// character before them.
function articleWordBreaks(text, word) {
  let run = word.run;
  const breaks = [];
  if (run + text.length < WORD_PIECE) {
    let end = text.length;
    while (end > 0 && !isBreakSpace(text.charCodeAt(end - 1))) end -= 1;
    word.run = end > 0 ? text.length - end : run + text.length;
    return breaks;
  }
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (isBreakSpace(code)) {
      run = 0;
      continue;
    }
    if (run >= WORD_PIECE && !(code >= 0xdc00 && code <= 0xdfff) &&
        !(run < WORD_PIECE + MARKS_KEPT && code >= 0x300 && MARK.test(String.fromCodePoint(text.codePointAt(i))))) {
      breaks.push(i);
      run = 0;
    }
    run += 1;
  }
  word.run = run;
  return breaks;
}

// Appends the text in pieces parted by empty WBRs at `breaks`, made by `owner`.
function appendBrokenText(text, breaks, target, owner) {
  let from = 0;
  for (const at of breaks) {
    if (at > from) target.appendChild(owner.createTextNode(text.slice(from, at)));
    target.appendChild(owner.createElement('wbr'));
    from = at;
  }
  if (from < text.length) target.appendChild(owner.createTextNode(text.slice(from)));
}

// Appends the text with a break opportunity in every long word.
function appendArticleText(text, target, word = { run: 0 }) {
  appendBrokenText(text, articleWordBreaks(text, word), target, document);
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

// Where a picture's address waits until it comes near the view, and how near.
const PICTURE_SOURCE = 'data-src';
const PICTURE_MARGIN = '800px 0px';

// The kept tags inside which a word may go on from the text around them; any
// other kept element ends the word before it and at its end.
const ARTICLE_INLINE = new Set(['STRONG', 'B', 'EM', 'I', 'U', 'S', 'CODE', 'A']);

// The same rules as selectors over HTML elements.
const KEPT_SELECTOR = Array.from(ARTICLE_TAGS, (tag) => tag.toLowerCase()).join(',');
const DROPPED_SELECTOR = Array.from(ARTICLE_DROPPED, (tag) => tag.toLowerCase()).join(',');
const UNWRAPPED_SELECTOR = ':not(' + KEPT_SELECTOR + ')';
// A start tag in HTML source of a kept element other than IMG and A that carries
// an attribute: after the name, white space or "/" (where the tokenizer ends a
// name) and then anything but ">".
const ATTRIBUTED_TAG = new RegExp('<(' + Array.from(ARTICLE_TAGS).filter((tag) => tag !== 'IMG' && tag !== 'A')
  .join('|') + ')[\\t\\n\\f\\r /]+[^\\t\\n\\f\\r />]', 'gi');
// A longer word than WORD_PIECE somewhere in the text (a test over all of it).
const LONG_WORD = new RegExp('[^ \\t\\n\\f\\r]{' + WORD_PIECE + '}');
// Cleaning in place moves a node once for every unwrapped element around it,
// and each move checks the node's whole ancestry: an unwrapped element inside
// UNWRAPPED_NEST others or deeper than UNWRAPPED_DEPTH sends the copy down the
// walk instead.
const UNWRAPPED_NEST = 3;
const UNWRAPPED_DEPTH = 64;
// Kept elements deeper than this are unwrapped by the walk: the engine's own
// parser nests no deeper, and every insertion checks the whole ancestry.
const KEPT_DEPTH = 512;

// The copy is built in an inert document, where nothing loads or runs, and the
// target takes it whole at the end. Creating and inserting nodes from script
// costs several times the engine's own parsing, so the engine's own nodes are
// kept and only what the rules change is touched; a source with foreign content
// or deeply nested unwrapped elements is walked node by node instead.

// An article's HTML (a news or wiki page) parsed and copied into the target.
// The parsed nodes serve this copy alone, so they are cleaned where they lie.
function articleFromHtml(html, target) {
  const text = textOr(html);
  copyArticle(parseArticleHtml(text), target, attributedSelector(text));
}

// The source's children copied into the target; the source stays as it was
// (the rules view copies a section again).
function copyArticleNodes(source, target) {
  copyArticle(source, target);
}

// Where fragments are parsed and copies built: a parser's document, so in the
// same quirks mode as a parsed article without a doctype; nothing loads or runs.
let inertDocument = null;

function inert() {
  inertDocument ??= parseHtml('<body>');   // (an empty text leaves the mode unset)
  return inertDocument;
}

// Tags that a document's parser puts before its body, or that make its body
// another element, when they open the source.
const BEFORE_BODY = new Set(['html', 'head', 'body', 'frameset', 'base', 'basefont', 'bgsound', 'link', 'meta',
  'title', 'noscript', 'noframes', 'style', 'script', 'template']);
const LEADING_SPACE = /^[\t\n\f\r ]*/;
const FIRST_TAG = /^<([a-z][^\t\n\f\r />]*)/i;
const FRAMESET = /<frameset[\t\n\f\r />]/i;

// The children of the body of the HTML parsed as a document, in a fragment of
// their own. Most sources begin straight with body content (after white space,
// which the document's parser leaves out): those are parsed as a body's content,
// which gives the same nodes and saves moving each child out of a body.
function parseArticleHtml(html) {
  const content = html.slice(LEADING_SPACE.exec(html)[0].length);
  const tag = FIRST_TAG.exec(content);
  const plain = content.startsWith('<') ? tag !== null && !BEFORE_BODY.has(tag[1].toLowerCase()) : content !== '';
  if (plain && !FRAMESET.test(content)) {
    const body = inert().createRange();
    body.selectNodeContents(inert().body);
    return body.createContextualFragment(content);
  }
  const parsed = parseHtml(html).body;
  const children = parsed.ownerDocument.createDocumentFragment();
  while (parsed.firstChild !== null) children.appendChild(parsed.firstChild);
  return children;
}

// The kept elements other than IMG and A that may carry attributes once the
// source is parsed, as a selector: those whose tags carry one in a start tag
// there (the parser gives an element no attribute but from its own start tag,
// or from the one of the formatting element it copies); '' for none.
function attributedSelector(html) {
  const tags = new Set();
  for (const match of html.matchAll(ATTRIBUTED_TAG)) tags.add(match[1].toLowerCase());
  return Array.from(tags).join(',');
}

// `attributed` (see attributedSelector) comes with a source that is a fragment
// of its own, cleaned where it lies; any other source is cloned first.
function copyArticle(source, target, attributed = null) {
  const owner = source.ownerDocument === document ? inert() : source.ownerDocument;
  if (source.querySelector('svg, math') === null) {
    let content = source;
    if (attributed === null) {
      // A source in the page's own document is first cloned where nothing loads.
      const children = owner.createRange();
      children.selectNodeContents(owner === source.ownerDocument ? source : owner.importNode(source, true));
      content = children.cloneContents();
    }
    // Cleaning stops short of the first change the walk would not also make.
    if (cleanArticleInPlace(content, attributed ?? ':not(img, a)')) {
      placeArticle(content, target);
      return;
    }
  }
  const content = owner.createDocumentFragment();
  walkArticleCopy(source, content, owner);
  placeArticle(content, target);
}

function placeArticle(content, target) {
  const pictures = content.querySelectorAll('img');
  target.appendChild(content);
  watchArticlePictures(pictures);
}

// Strips every attribute of an element.
function stripAttributes(element) {
  for (const name of element.getAttributeNames()) element.removeAttribute(name);
}

// Sets what a kept IMG or A keeps, read from `from` (the element itself when
// cleaning in place); answers false for an image to skip. A picture keeps its
// text and, until it is seen, its address aside (see watchArticlePictures). A
// link with no attribute but its target has that set over, and only where it
// changes (a change costs the engine far more than a read).
function keepArticleLink(element, from) {
  if (element.tagName === 'IMG') {
    const url = articleImageUrl(from.getAttribute('src') || '');
    if (url === null) return false;
    const alt = from.getAttribute('alt') || '';
    if (element === from) stripAttributes(element);
    element.setAttribute('alt', alt);
    element.setAttribute(PICTURE_SOURCE, url);
    return true;
  }
  const href = from.getAttribute('href');
  const url = articleLinkUrl(href || '');
  const inPlace = element === from && element.attributes.length <= (href === null ? 0 : 1);
  if (element === from && !inPlace) stripAttributes(element);
  if (url === null) element.removeAttribute('href');
  else if (!inPlace || url !== href) element.setAttribute('href', url);
  return true;
}

// A copy's pictures are given their sources as they come near the view. The
// engine's own lazy loading makes every picture it takes search all the page's
// pictures still waiting (thousands in one long article took longer than
// parsing it, and a page's waiting pictures outlive the articles they were in):
// each copy watches its own.
function watchArticlePictures(pictures) {
  if (pictures.length === 0) return;
  const watcher = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const picture = entry.target;
      watcher.unobserve(picture);
      picture.setAttribute('src', picture.getAttribute(PICTURE_SOURCE));
      picture.removeAttribute(PICTURE_SOURCE);
    }
  }, { rootMargin: PICTURE_MARGIN });
  for (const picture of pictures) watcher.observe(picture);
}

// Whether every unwrapped element lies shallow enough to be unwrapped in place.
function unwrapsInPlace(unwrapped, root) {
  for (const element of unwrapped) {
    let around = 0;
    let depth = 0;
    for (let parent = element.parentNode; parent !== root; parent = parent.parentNode) {
      depth += 1;
      if (depth > UNWRAPPED_DEPTH) return false;
      if (!ARTICLE_TAGS.has(parent.tagName)) around += 1;
      if (around >= UNWRAPPED_NEST) return false;
    }
  }
  return true;
}

// Cleans a clone of HTML elements only in place; answers false, part done,
// when its unwrapped elements nest too deep for that. Attributes are stripped
// from the elements `attributed` selects (but IMG and A, which keep theirs).
function cleanArticleInPlace(root, attributed) {
  const owner = root.ownerDocument;
  const strays = owner.createTreeWalker(root,
    NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_PROCESSING_INSTRUCTION | NodeFilter.SHOW_CDATA_SECTION);
  const gone = [];
  while (strays.nextNode()) gone.push(strays.currentNode);
  for (const node of gone) node.remove();
  for (const element of root.querySelectorAll(DROPPED_SELECTOR)) element.remove();
  const unwrapped = root.querySelectorAll(UNWRAPPED_SELECTOR);
  if (!unwrapsInPlace(unwrapped, root)) return false;
  for (const element of unwrapped) {
    const parent = element.parentNode;
    while (element.firstChild !== null) parent.insertBefore(element.firstChild, element);
    parent.removeChild(element);
  }
  if (attributed !== '') {
    for (const element of root.querySelectorAll(attributed)) {
      if (element.hasAttributes()) stripAttributes(element);
    }
  }
  for (const element of root.querySelectorAll('img, a')) {
    if (!keepArticleLink(element, element)) element.remove();
  }
  if (LONG_WORD.test(root.textContent)) breakArticleWords(root);
  return true;
}

// Puts the break opportunities of long words into cleaned content, in
// document order without recursion (content may nest deeply).
function breakArticleWords(root) {
  const word = { run: 0 };
  let node = root.firstChild;
  while (node !== null) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      const inline = ARTICLE_INLINE.has(node.tagName);
      if (!inline) word.run = 0;
      if (node.firstChild !== null) {
        node = node.firstChild;
        continue;
      }
      if (!inline) word.run = 0;
    } else {
      const text = node.nodeValue;
      const breaks = articleWordBreaks(text, word);
      if (breaks.length > 0) {
        const pieces = root.ownerDocument.createDocumentFragment();
        appendBrokenText(text, breaks, pieces, root.ownerDocument);
        const last = pieces.lastChild;
        node.parentNode.replaceChild(pieces, node);
        node = last;
      }
    }
    while (node !== root && node.nextSibling === null) {
      node = node.parentNode;
      if (node !== root && !ARTICLE_INLINE.has(node.tagName)) word.run = 0;
    }
    node = node === root ? null : node.nextSibling;
  }
}

// Copies the source's children into the target node by node, top down (an
// element is inserted before its children, so that no insertion moves a
// subtree), without recursion.
function walkArticleCopy(source, target, owner) {
  const word = { run: 0 };
  const stack = [];   // where to go on once an element's children are done
  let node = source.firstChild;
  let into = target;
  let depth = 0;
  for (;;) {
    if (node === null) {
      if (stack.length === 0) return;
      const frame = stack.pop();
      if (frame.ends) word.run = 0;
      node = frame.next;
      into = frame.into;
      depth = frame.depth;
      continue;
    }
    const next = node.nextSibling;
    if (node.nodeType === Node.TEXT_NODE) {
      const text = node.nodeValue;
      appendBrokenText(text, articleWordBreaks(text, word), into, owner);
      node = next;
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) {
      node = next;
      continue;
    }
    // HTML names are upper case already; SVG and MathML ones are not.
    const tag = node.namespaceURI === HTML_NAMESPACE ? node.tagName : node.tagName.toUpperCase();
    if (ARTICLE_DROPPED.has(tag)) {
      node = next;
      continue;
    }
    if (!ARTICLE_TAGS.has(tag) || depth >= KEPT_DEPTH) {
      stack.push({ next, into, depth, ends: false });
      node = node.firstChild;
      continue;
    }
    const copy = owner.createElement(tag);
    if ((tag === 'IMG' || tag === 'A') && !keepArticleLink(copy, node)) {
      node = next;
      continue;
    }
    into.appendChild(copy);
    const inline = ARTICLE_INLINE.has(tag);
    if (!inline) word.run = 0;
    stack.push({ next, into, depth, ends: !inline });
    node = node.firstChild;
    into = copy;
    depth += 1;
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
