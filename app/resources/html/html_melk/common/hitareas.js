// The areas where a page lying over the video draws: the host passes the pointer to the page
// only there and to the native controls everywhere else. They are the boxes of the visible
// elements marked data-hit (not hidden, not faded out entirely; the whole page while a dialog
// is open), in CSS pixels, kept in
// window.zephHitAreas and announced with a "zeph-hit-areas" event on window whenever they
// change.

function boxes() {
  if (document.querySelector('dialog[open]')) {
    return [{ x: 0, y: 0, width: window.innerWidth, height: window.innerHeight }];
  }
  const out = [];
  for (const el of document.querySelectorAll('[data-hit]')) {
    if (el.hidden || el.closest('[hidden]')) continue;
    // Faded out entirely: the pointer goes to what lies beneath.
    if (getComputedStyle(el).opacity === '0') continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    out.push({
      x: Math.floor(r.left),
      y: Math.floor(r.top),
      width: Math.ceil(r.right) - Math.floor(r.left),
      height: Math.ceil(r.bottom) - Math.floor(r.top),
    });
  }
  return out;
}

export function watchHitAreas() {
  let last = '';
  let scheduled = false;
  const update = () => {
    scheduled = false;
    const areas = boxes();
    const text = JSON.stringify(areas);
    if (text === last) return;
    last = text;
    window.zephHitAreas = areas;
    window.dispatchEvent(new CustomEvent('zeph-hit-areas', { detail: areas }));
  };
  const soon = () => {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(update);
  };
  new MutationObserver(soon).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['hidden', 'class', 'open'],
  });
  window.addEventListener('resize', soon);
  document.addEventListener('animationend', soon);
  document.addEventListener('transitionend', soon);
  document.addEventListener('focusin', soon);
  document.addEventListener('focusout', soon);
  update();
}
