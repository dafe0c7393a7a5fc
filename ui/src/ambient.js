// The embers and the play button's glow: the page's motion that runs for ever.
// Without a GPU each frame is painted in software across the whole window, so
// both move on one slow clock (one frame for all of them per tick), and they
// stand still whenever the player cannot see the window or works in another
// one (the game).

const AMBIENT_HZ = 12;
const GLOW_PERIOD_MS = 3600;
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
const ambient = {
  embers: [],   // each ember's element and values (times in ms)
  timer: 0,     // the running clock, or 0
  time: 0,      // ms of motion shown so far; stands still while paused
  last: 0,      // when the clock last ticked
};

function spawnEmbers() {
  const layer = $('#backdrop .embers');
  const random = (low, high) => low + Math.random() * (high - low);
  for (let i = 0; i < EMBER_COUNT; i++) {
    const element = document.createElement('span');
    const ember = { element, dur: random(9, 21) * 1000, delay: random(0, 20) * 1000, drift: random(-60, 60),
                    alpha: random(0.35, 0.95) };
    element.className = 'ember';
    element.style.left = random(0, 100).toFixed(2) + '%';
    element.style.setProperty('--size', random(1.5, 4).toFixed(2) + 'px');
    ambient.embers.push(ember);
    layer.appendChild(element);
  }
}

// An ember at a point of its rise (0 to 1): it rises linearly to 105 % of the
// window height while drifting sideways; it fades in over the first tenth, to
// 0.6 of its peak by eight tenths, and out by the end.
function placeEmber(ember, progress, height) {
  let opacity;
  if (progress < 0.1) opacity = ember.alpha * progress / 0.1;
  else if (progress < 0.8) opacity = ember.alpha * (1 - 0.4 * (progress - 0.1) / 0.7);
  else opacity = ember.alpha * 0.6 * (1 - progress) / 0.2;
  const x = Math.round(ember.drift * progress);
  const y = Math.round(-height * progress);
  ember.element.style.transform = 'translate(' + x + 'px, ' + y + 'px)';
  ember.element.style.opacity = opacity.toFixed(2);
}

// The glow swings from 0.45 to 0.9 and back, easing in and out.
function glowOpacity(time) {
  const phase = (time % GLOW_PERIOD_MS) / GLOW_PERIOD_MS;
  const half = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
  return 0.45 + 0.45 * (1 - Math.cos(Math.PI * half)) / 2;
}

function ambientTick() {
  const now = performance.now();
  ambient.time += now - ambient.last;
  ambient.last = now;
  if (!document.body.classList.contains('no-embers')) {
    const height = window.innerHeight * 1.05;
    for (const ember of ambient.embers) placeEmber(ember, ((ambient.time + ember.delay) % ember.dur) / ember.dur, height);
  }
  $('#play-btn .play-glow').style.opacity = glowOpacity(ambient.time).toFixed(3);
}

function ambientWanted() {
  return document.visibilityState === 'visible' && document.hasFocus() && !reducedMotion.matches &&
    !document.documentElement.classList.contains('booting');
}

// Starts or stops the clock to match what the window allows now.
function updateAmbient() {
  if (ambientWanted() === (ambient.timer !== 0)) return;
  if (ambient.timer) {
    clearInterval(ambient.timer);
    ambient.timer = 0;
    return;
  }
  ambient.last = performance.now();
  ambientTick();
  ambient.timer = setInterval(ambientTick, 1000 / AMBIENT_HZ);
}

window.addEventListener('focus', updateAmbient);
window.addEventListener('blur', updateAmbient);
document.addEventListener('visibilitychange', updateAmbient);
reducedMotion.addEventListener('change', () => {
  if (reducedMotion.matches) $('#play-btn .play-glow').style.removeProperty('opacity');
  updateAmbient();
});
