'use strict';
// Fixed values of the page.

// Origin of the community site (scheme and host, no trailing slash), put in by
// the build from its site-origin value: links in site content, "Читать на сайте"
// and the rules page address are built from it.
const SITE = '__SITE_ORIGIN__';

// The game's public mod catalogue, opened in the system browser; put in by the
// build from its mod-catalogue value.
const MODS_CATALOG_URL = '__MODS_CATALOG_URL__';

// Timer periods, in milliseconds.
const NEWS_PERIOD_MS = 600000;
const PING_PERIOD_MS = 30000;
const STATUS_PERIOD_MS = 300000;
const UPDATE_PERIOD_MS = 14400000;
const TOAST_MS = 3200;

// Embers over the backdrop.
const EMBER_COUNT = 28;
