// Rules.

const rulesView = {
  sections: siteContent('fetch_rules', takeRules, renderRules),
  current: null,       // the id of the section shown
};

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

// The sections of a rules page that came; the first of them is shown.
function takeRules(html) {
  const sections = parseRules(html);
  if (sections) rulesView.current = sections[0].id;
  return sections;
}

function loadRules() {
  return rulesView.sections.load();
}

function renderRules() {
  const list = $('#rules-list');
  const area = $('#rules-article');
  const sections = rulesView.sections.value;
  if (sections === null) {
    redrawSteps(list, () => {
      list.innerHTML = '';
    });
    area.innerHTML = rulesView.sections.loading() ? '<p class="muted">Загружаем правила…</p>'
      : '<p class="muted">Правила сейчас недоступны.</p>' + siteLinkHtml(SITE + '/rules');
    return;
  }
  const current = sections.find((section) => section.id === rulesView.current) || sections[0];
  // Drawn in steps (see steps.js), keyed by the sections' ids: a press keeps
  // the list where it was, and so does a reload.
  redrawSteps(list, () => {
    const entry = (section) =>
      '<button class="index-entry" type="button" data-rules="' + escapeHtml(section.id) + '"' +
        (section.id === rulesView.current ? ' aria-current="true"' : '') + '><span class="index-title">' +
        escapeHtml(clipText(section.name, TITLE_SHOWN)) + '</span></button>';
    drawSteps(list, list, { key: 'rules', items: sections, keyOf: (section) => section.id, entry, chosen: current.id });
  });
  area.innerHTML = '<h1 class="article-title">' + escapeHtml(clipText(current.name, TITLE_SHOWN)) + '</h1>' +
    '<div id="rules-body" class="article-body"></div>' + siteLinkHtml(SITE + '/rules');
  copyArticleNodes(current.node, $('#rules-body'));
  area.scrollTop = 0;
}
