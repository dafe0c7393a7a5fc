// Title bar: the window buttons.

$('#wc-min').addEventListener('click', () => bridge.window.minimize());
$('#wc-max').addEventListener('click', () => bridge.window.toggleMaximize());
$('#wc-close').addEventListener('click', () => bridge.window.close());
