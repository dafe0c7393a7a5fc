// Rules.

let rulesSections = null;
let rulesLoading = false;
let rulesCurrent = null;

function parseRules(html) {
  const doc = parseHtml(html);
  const sections = [];
  for (const link of doc.querySelectorAll('.rules-menu-link')) {
    const href = link.getAttribute('href');
    if (href === null) continue;
    const id = href.slice(1);
    const node = id ? doc.getElementById(id) : null;
    if (node) sections.push({ id, name: link.textContent.trim(), node });
  }
  return sections.length ? sections : null;
}

async function loadRules() {
  if (rulesSections !== null || rulesLoading) return;
  rulesLoading = true;
  renderRules();
  try {
    rulesSections = parseRules(await invoke('fetch_rules'));
    if (rulesSections) rulesCurrent = rulesSections[0].id;
  } catch (error) {
    rulesSections = null;
  }
  rulesLoading = false;
  renderRules();
}

function renderRules() {
  const list = $('#rules-list');
  const area = $('#rules-article');
  if (rulesSections === null) {
    list.innerHTML = '';
    area.innerHTML = rulesLoading ? '<p class="muted">Загружаем правила…</p>'
      : '<p class="muted">Правила сейчас недоступны.</p>' + siteLinkHtml(SITE + '/rules');
    return;
  }
  list.innerHTML = rulesSections.map((section) =>
    '<button class="index-entry" type="button" data-rules="' + escapeHtml(section.id) + '"' +
      (section.id === rulesCurrent ? ' aria-current="true"' : '') + '><span class="index-title">' +
      escapeHtml(clipText(section.name, TITLE_SHOWN)) + '</span></button>').join('');
  const current = rulesSections.find((section) => section.id === rulesCurrent) || rulesSections[0];
  area.innerHTML = '<h1 class="article-title">' + escapeHtml(clipText(current.name, TITLE_SHOWN)) + '</h1>' +
    '<div id="rules-body" class="article-body"></div>' + siteLinkHtml(SITE + '/rules');
  copyArticleNodes(current.node, $('#rules-body'));
  area.scrollTop = 0;
}
