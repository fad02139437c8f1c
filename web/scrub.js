// Numbers that scrub: a number box dragged left or right changes its value, one step a pixel
// (Shift for ten steps, Ctrl or Cmd for a tenth), sending drafts on the way and the value
// where it is let go, as the slider does; a click without a drag types as before.
import { $, page } from './page.js';
import { change } from './panel.js';

// A step of about a hundredth of the slider's range, rounded down to a power of ten, and
// never finer than the number's precision (whole numbers for integer sliders).
export function scrubStep(p) {
  const range = p.slider ? p.slider[1] - p.slider[0] : 360;
  let step = Math.pow(10, Math.floor(Math.log10(Math.max(1e-6, range / 100))));
  const finest = p.type === 'slider' ? 1 : p.type === 'float slider' ? Math.pow(10, -Math.min(6, p.precision)) : 0.01;
  return Math.max(step, finest);
}

function rounded(p, v) {
  if (p.type === 'slider') return Math.round(v);
  const digits = p.type === 'float slider' ? Math.max(0, Math.min(6, p.precision)) : 2;
  return Number(v.toFixed(digits));
}

function clamped(p, v) {
  if (!p.valid) return v;
  return Math.min(p.valid[1], Math.max(p.valid[0], v));
}

export function wireScrub() {
  const root = $('params');
  let scrub = null; // {input, p, lastX, value, sent, moved}
  root.addEventListener('pointerdown', (e) => {
    const input = e.target;
    if (!(input instanceof HTMLInputElement) || input.type !== 'number' || input.disabled || e.button !== 0) return;
    if (document.activeElement === input) return; // typing in it: the mouse selects text
    const row = input.closest('.row[data-index]');
    const p = page.state && page.state.params.find((q) => q.index === Number(row.dataset.index));
    if (!p) return;
    e.preventDefault();
    scrub = { input, p, startX: e.clientX, lastX: e.clientX, value: Number(input.value), sent: null, moved: false, gesture: 0 };
    input.setPointerCapture(e.pointerId);
  });
  root.addEventListener('pointermove', (e) => {
    if (!scrub) return;
    if (!scrub.moved && Math.abs(e.clientX - scrub.startX) < 3) return;
    scrub.moved = true;
    page.buttonDown = true;
    const factor = e.shiftKey ? 10 : e.ctrlKey || e.metaKey ? 0.1 : 1;
    scrub.value = clamped(scrub.p, scrub.value + (e.clientX - scrub.lastX) * scrubStep(scrub.p) * factor);
    scrub.lastX = e.clientX;
    const v = rounded(scrub.p, scrub.value);
    if (v === scrub.sent) return;
    scrub.sent = v;
    scrub.input.value = String(v);
    const range = scrub.input.parentElement.querySelector('input[type=range]');
    if (range) range.value = String(v);
    // The whole scrub is one gesture: one step to undo.
    if (scrub.gesture === 0) scrub.gesture = ++page.gestures;
    change(scrub.p, v, 'draft', e.timeStamp, scrub.gesture);
  });
  const release = (e) => {
    if (!scrub) return;
    const { input, p, moved, sent, gesture } = scrub;
    scrub = null;
    page.buttonDown = false;
    if (!moved) {
      input.focus();
      input.select();
      return;
    }
    if (sent !== null) change(p, sent, 'full', e.timeStamp, gesture);
  };
  root.addEventListener('pointerup', release);
  root.addEventListener('pointercancel', release);
  root.addEventListener('pointerover', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type === 'number') e.target.classList.add('scrub');
  });
}
