// Keyframes: a stopwatch in the row of every parameter that can vary in time turns its
// animation on (a first keyframe at the playhead) and off (after asking; the value at the
// playhead stays); with animation on, a value changed at a frame makes a keyframe there (the
// server does that). The selected parameter's keyframes show as diamonds under the timeline:
// dragged to move, Delete to remove, and the buttons beside play (or J and K) go to the
// previous and next one.
import { $, page, showStatus, statusPassed, userError, onState, applyState } from './page.js';
import { inOrder, api, refreshState } from './connection.js';
import { requestFrame } from './viewer.js';
import { refreshPanelPicture } from './editors.js';
import { setFrame } from './timeline.js';
import { typing } from './viewport.js';

page.selected = null; // the parameter whose keyframes the timeline shows
page.selectedKey = null; // the frame of the keyframe selected there

const STOPWATCH =
  '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><circle cx="8" cy="9.5" r="5.5" fill="none" stroke="currentColor" stroke-width="1.5"/>' +
  '<path d="M8 9.5V6.5M6.5 2.5h3M8 2.5v1.5" stroke="currentColor" stroke-width="1.5" fill="none"/></svg>';

const param = (index) => page.state && page.state.params.find((p) => p.index === index);

function edit(body, what) {
  return inOrder(async () => {
    try {
      applyState(await (await api('POST', '/api/keyframes', body)).json());
      statusPassed('change');
      await refreshPanelPicture();
      requestFrame('full');
    } catch (e) {
      showStatus(`${what}: ${userError(e)}`, 'error');
      await refreshState();
    }
  });
}

function toggleAnimation(p) {
  select(p.index);
  if (p.keys.length === 0) {
    edit({ index: p.index, action: 'animate', frame: page.frame }, p.name);
    return;
  }
  const n = p.keys.length;
  if (!window.confirm(`Remove the ${n} keyframe${n === 1 ? '' : 's'} of "${p.name}"? The value at frame ${page.frame} stays.`)) return;
  edit({ index: p.index, action: 'still', frame: page.frame }, p.name);
}

function select(index) {
  if (page.selected !== index) page.selectedKey = null;
  page.selected = index;
  for (const row of document.querySelectorAll('#params .row.selected')) row.classList.remove('selected');
  const row = $(`param-${index}`);
  if (row) row.classList.add('selected');
  drawKeys();
}

// Every row of a parameter that has a value gets its stopwatch (or the room of one, so the
// names line up); the rows are built by panel.js, which builds them again as they change.
function decorateRows(state) {
  for (const p of state.params) {
    const row = $(`param-${p.index}`);
    if (!row || p.keys === undefined) continue;
    let watch = row.querySelector(':scope > .stopwatch, :scope > .stopwatch-room');
    if (!watch) {
      watch = document.createElement(p.animatable ? 'button' : 'span');
      watch.className = p.animatable ? 'stopwatch' : 'stopwatch-room';
      if (p.animatable) {
        watch.type = 'button';
        // A stopwatch drawn, not a character, which not every font has.
        watch.innerHTML = STOPWATCH;
        watch.addEventListener('click', (e) => {
          e.stopPropagation();
          const now = param(p.index);
          if (now) toggleAnimation(now);
        });
      }
      row.prepend(watch);
    }
    if (p.animatable) {
      watch.classList.toggle('on', p.keys.length > 0);
      watch.title = p.keys.length > 0 ? `Animated: ${p.keys.length} keyframes (click to remove them)` : 'Animate: a keyframe at the playhead';
      watch.setAttribute('aria-pressed', String(p.keys.length > 0));
    }
    row.classList.toggle('selected', page.selected === p.index);
  }
}

function keysOf(index) {
  const p = param(index);
  return p && p.keys ? p.keys : [];
}

// Where frame f lies along the track, which spans the slider's travel.
function keyLeft(f) {
  const last = Math.max(1, page.state.duration - 1);
  return `${(100 * f) / last}%`;
}

let dragging = false; // a diamond is being dragged: it is not drawn again under the mouse

function drawKeys() {
  if (dragging) return;
  const track = $('keys');
  track.textContent = '';
  if (!page.state || page.selected === null) return;
  for (const f of keysOf(page.selected)) {
    const d = document.createElement('span');
    d.className = 'diamond';
    d.textContent = '\u25C6';
    d.dataset.frame = String(f);
    d.style.left = keyLeft(f);
    d.title = `Keyframe at frame ${f} (drag to move, Delete to remove)`;
    if (f === page.frame) d.classList.add('at-playhead');
    if (f === page.selectedKey) d.classList.add('selected');
    track.append(d);
  }
  document.body.dataset.diamonds = String(keysOf(page.selected).length);
}

function frameAtTrack(clientX) {
  const r = $('keys').getBoundingClientRect();
  const last = Math.max(1, page.state.duration - 1);
  return Math.max(0, Math.min(last, Math.round(((clientX - r.left) / r.width) * last)));
}

function wireTrack() {
  const track = $('keys');
  let drag = null; // {from, to, diamond}
  track.addEventListener('pointerdown', (e) => {
    const d = e.target.closest('.diamond');
    if (!d || e.button !== 0) return;
    e.preventDefault();
    const from = Number(d.dataset.frame);
    page.selectedKey = from;
    drag = { from, to: from, diamond: d };
    track.setPointerCapture(e.pointerId);
    drawKeys();
    drag.diamond = track.querySelector(`.diamond[data-frame="${from}"]`);
    dragging = true;
  });
  track.addEventListener('pointermove', (e) => {
    if (!drag) return;
    drag.to = frameAtTrack(e.clientX);
    drag.diamond.style.left = keyLeft(drag.to);
  });
  const release = () => {
    if (!drag) return;
    const { from, to } = drag;
    drag = null;
    dragging = false;
    if (to === from) {
      drawKeys();
      return;
    }
    if (keysOf(page.selected).includes(to)) {
      showStatus(`A keyframe is at frame ${to} already`, 'error');
      drawKeys();
      return;
    }
    page.selectedKey = to;
    edit({ index: page.selected, action: 'move', frame: from, to }, 'Moving the keyframe');
  };
  track.addEventListener('pointerup', release);
  track.addEventListener('pointercancel', release);
}

// The previous or next keyframe of the selected parameter, or of every animated one when
// none is selected.
function jump(direction) {
  if (!page.state) return;
  const frames = page.selected !== null && keysOf(page.selected).length > 0
    ? keysOf(page.selected)
    : page.state.params.flatMap((p) => p.keys || []);
  const candidates = frames.filter((f) => (direction < 0 ? f < page.frame : f > page.frame));
  if (candidates.length === 0) return;
  const f = direction < 0 ? Math.max(...candidates) : Math.min(...candidates);
  setFrame(Math.round(f), 'full');
}

export function wireKeyframes() {
  onState((state) => {
    if (page.selected !== null && !param(page.selected)) page.selected = null;
    if (page.selectedKey !== null && !keysOf(page.selected).includes(page.selectedKey)) page.selectedKey = null;
    decorateRows(state);
    drawKeys();
  });
  // A row pressed anywhere (its name, its slider) selects its parameter.
  $('params').addEventListener('pointerdown', (e) => {
    const row = e.target.closest('.row[data-index]');
    if (!row || row.parentElement.classList.contains('group')) return;
    const p = param(Number(row.dataset.index));
    if (p && p.keys !== undefined) select(p.index);
  });
  $('prev-key').addEventListener('click', () => jump(-1));
  $('next-key').addEventListener('click', () => jump(1));
  $('timeline').addEventListener('input', drawKeys);
  wireTrack();
  window.addEventListener('keydown', (e) => {
    if (typing(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === 'j' || e.key === 'J') jump(-1);
    else if (e.key === 'k' || e.key === 'K') jump(1);
    else if ((e.key === 'Delete' || e.key === 'Backspace') && page.selectedKey !== null && page.selected !== null) {
      const frame = page.selectedKey;
      page.selectedKey = null;
      edit({ index: page.selected, action: 'delete', frame }, 'Removing the keyframe');
    } else return;
    e.preventDefault();
  });
}
