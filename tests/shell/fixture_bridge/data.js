'use strict';
// How many "tick" events the test sends before and after the page is ready.
window.fixture = { early: 20, late: 20 };
