'use strict';
// Page core; filled in below.
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
const shell = window.shell;
$('#wc-min').addEventListener('click', () => shell.window.minimize());
$('#wc-max').addEventListener('click', () => shell.window.toggleMaximize());
$('#wc-close').addEventListener('click', () => shell.window.close());
shell.app.getVersion().then((v) => { $('#brand-version').textContent = 'v ' + v; }, () => {});
