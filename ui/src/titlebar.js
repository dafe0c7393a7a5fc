// Title bar: the window buttons, and room for the update offer.

$('#wc-min').addEventListener('click', () => bridge.window.minimize());
$('#wc-max').addEventListener('click', () => bridge.window.toggleMaximize());
$('#wc-close').addEventListener('click', () => bridge.window.close());

// The offer is the one text in the bar a player must read. When the brand, its
// version, the whole offer and a centred navigation do not all fit, they give
// way in this order: the navigation's centring (it moves right, no further than
// needed), the brand's version (hidden), the navigation buttons' side padding
// (down to NAV_PAD_MIN), and only then the offer's label (cut with an ellipsis;
// its title holds the whole text). Without the offer the bar is left to the
// style sheet alone.
const NAV_PAD_MIN = 10;

function fitTitleBar() {
  const bar = $('#titlebar');
  const offer = $('#update-btn');
  bar.classList.remove('offer-aside', 'offer-no-version', 'offer-pad');
  bar.style.removeProperty('--brand-col');
  bar.style.removeProperty('--nav-pad');
  if (offer.hidden) return;

  // Natural sizes: the brand's parts unshrunk, the navigation as styled.
  bar.classList.add('offer-measure');
  const left = bar.getBoundingClientRect().left;
  const width = bar.clientWidth;
  const brand = getComputedStyle($('.brand'));
  const space = parseFloat(brand.paddingRight);  // kept between the offer and the navigation
  const versionRoom = $('#brand-version').getBoundingClientRect().width + parseFloat(brand.columnGap);
  const offerRight = offer.getBoundingClientRect().right - left;
  const withVersion = Math.ceil(offerRight) + space;
  const withoutVersion = Math.ceil(offerRight - versionRoom) + space;
  const navButtons = $$('.nav-btn');
  const sides = 2 * navButtons.length;
  const pad = parseFloat(getComputedStyle(navButtons[0]).paddingLeft);
  const navWidth = $('.nav').getBoundingClientRect().width;
  const navAt = (p) => navWidth + sides * (p - pad);
  const right = width - ($('.wc-btn').getBoundingClientRect().left - left);
  bar.classList.remove('offer-measure');

  const centred = (p) => (width - navAt(p)) / 2;
  const spare = (need, p) => width - need - navAt(p) - right;
  if (withVersion <= centred(pad)) return;
  let need = withVersion;
  let p = pad;
  if (spare(need, p) < 0) {
    bar.classList.add('offer-no-version');
    need = withoutVersion;
    if (spare(need, p) < 0 && pad > NAV_PAD_MIN) {
      // Rounded down to a quarter pixel, so that rounding never leaves the offer short.
      p = Math.max(NAV_PAD_MIN, Math.floor((pad + spare(need, pad) / sides) * 4) / 4);
      bar.classList.add('offer-pad');
      bar.style.setProperty('--nav-pad', p + 'px');
    }
  }
  // Centred when that leaves the offer its room, else right after the offer;
  // with the label cut, whatever the navigation and the window buttons leave.
  const column = Math.min(Math.max(need, centred(p)), Math.floor(width - navAt(p) - right));
  bar.classList.add('offer-aside');
  bar.style.setProperty('--brand-col', Math.max(0, column) + 'px');
}

// Sizes change with the window, the texts (version, offer) and the fonts.
new ResizeObserver(fitTitleBar).observe($('#titlebar'));
new MutationObserver(fitTitleBar).observe($('.brand'),
  { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });
document.fonts.addEventListener('loadingdone', fitTitleBar);
