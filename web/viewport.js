// The viewer's geometry and look: zoom (fit, 50, 100, 200 % or the wheel at the pointer),
// pan (space-drag or the middle button), the resolution frames are rendered at (the
// renderer's downsampling) and their quality, and the pixel under the pointer.
import { $, page } from './page.js';

// zoom: screen pixels per composition pixel; (x, y): where the composition's (0, 0) lies in
// the stage. fit: the zoom follows the stage's size until the user zooms or pans.
export const view = { zoom: 1, x: 0, y: 0, fit: true, res: 1, hq: 1 };
page.view = view;

const listeners = [];
// Told after every change of zoom or pan (to draw the overlay again).
export function onViewChange(listener) {
  listeners.push(listener);
}
// Told when the resolution or quality changes (to ask for the frame again).
const lookListeners = [];
export function onLookChange(listener) {
  lookListeners.push(listener);
}

// The query of a frame request for the viewer's look (without its & or ?).
export function lookQuery() {
  return `res=${view.res}&hq=${view.hq}`;
}

export function toScreen(x, y) {
  return [view.x + x * view.zoom, view.y + y * view.zoom];
}
export function toComposition(sx, sy) {
  return [(sx - view.x) / view.zoom, (sy - view.y) / view.zoom];
}
// The stage's point under a mouse event.
export function stagePoint(event) {
  const r = $('stage').getBoundingClientRect();
  return [event.clientX - r.left - $('stage').clientLeft, event.clientY - r.top - $('stage').clientTop];
}

// Puts the frame's canvas where zoom and pan place the composition, whatever size the frame
// was rendered at.
export function placeFrame() {
  const s = page.state;
  if (!s) return;
  const stage = $('stage');
  if (view.fit) {
    const w = stage.clientWidth;
    const h = stage.clientHeight;
    view.zoom = Math.min(w / s.width, h / s.height);
    view.x = (w - s.width * view.zoom) / 2;
    view.y = (h - s.height * view.zoom) / 2;
  }
  const frame = $('frame');
  frame.style.left = `${view.x}px`;
  frame.style.top = `${view.y}px`;
  frame.style.width = `${s.width * view.zoom}px`;
  frame.style.height = `${s.height * view.zoom}px`;
  // Pixels of the frame show as squares once one covers more than a screen pixel.
  frame.classList.toggle('pixelated', (view.zoom * view.res) >= 2);
  $('zoom-level').textContent = `${Math.round(view.zoom * 100)}%`;
  document.body.dataset.zoom = String(view.zoom);
  for (const listener of listeners) listener();
}

// Zoom to z, keeping the composition point under the stage point (sx, sy) where it is.
export function zoomAt(z, sx, sy) {
  const zoom = Math.min(32, Math.max(0.05, z));
  view.x = sx - ((sx - view.x) * zoom) / view.zoom;
  view.y = sy - ((sy - view.y) * zoom) / view.zoom;
  view.zoom = zoom;
  view.fit = false;
  placeFrame();
}

function zoomTo(choice) {
  const stage = $('stage');
  if (choice === 'fit') {
    view.fit = true;
    placeFrame();
    return;
  }
  const s = page.state;
  view.fit = false;
  view.zoom = Number(choice);
  // A chosen zoom centres the composition.
  view.x = (stage.clientWidth - s.width * view.zoom) / 2;
  view.y = (stage.clientHeight - s.height * view.zoom) / 2;
  placeFrame();
}

// The pixel under the pointer: its place in the composition and its colour in the frame
// shown (which may be rendered at a fraction of the composition's size).
function showPixel(event) {
  const s = page.state;
  if (!s) return;
  const [cx, cy] = toComposition(...stagePoint(event));
  const x = Math.floor(cx);
  const y = Math.floor(cy);
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) {
    $('pixel').textContent = '';
    return;
  }
  const frame = $('frame');
  const fx = Math.min(frame.width - 1, Math.floor((cx * frame.width) / s.width));
  const fy = Math.min(frame.height - 1, Math.floor((cy * frame.height) / s.height));
  const [r, g, b, a] = frame.getContext('2d', { willReadFrequently: true }).getImageData(fx, fy, 1, 1).data;
  $('pixel').textContent = `x ${x}  y ${y}  RGBA ${r} ${g} ${b} ${a}`;
  document.body.dataset.pixel = `${x},${y},${r},${g},${b},${a}`;
}

let spaceDown = false;
let spaceUsed = false; // a pan was made while the space bar was held
let pan = null; // {sx, sy, x, y} where a pan started

// True when this press starts a pan (and takes it).
function startPan(event) {
  if (!(event.button === 1 || (event.button === 0 && spaceDown))) return false;
  event.preventDefault();
  const [sx, sy] = stagePoint(event);
  pan = { sx, sy, x: view.x, y: view.y };
  if (spaceDown) spaceUsed = true;
  $('stage').style.cursor = 'grabbing';
  $('stage').setPointerCapture(event.pointerId);
  return true;
}

export function wireViewport() {
  const stage = $('stage');
  $('zoom').addEventListener('change', () => zoomTo($('zoom').value));
  for (const id of ['resolution', 'render-quality']) {
    $(id).addEventListener('change', () => {
      view.res = Number($('resolution').value);
      view.hq = Number($('render-quality').value);
      placeFrame();
      for (const listener of lookListeners) listener();
    });
  }
  stage.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      const [sx, sy] = stagePoint(e);
      zoomAt(view.zoom * Math.pow(1.0015, -e.deltaY), sx, sy);
      $('zoom').value = '';
    },
    { passive: false },
  );
  stage.addEventListener('pointerdown', (e) => {
    if (startPan(e)) e.stopImmediatePropagation();
  });
  stage.addEventListener('pointermove', (e) => {
    showPixel(e);
    if (!pan) return;
    const [sx, sy] = stagePoint(e);
    view.x = pan.x + sx - pan.sx;
    view.y = pan.y + sy - pan.sy;
    view.fit = false;
    $('zoom').value = '';
    placeFrame();
  });
  const endPan = () => {
    pan = null;
    stage.style.cursor = spaceDown ? 'grab' : '';
  };
  stage.addEventListener('pointerup', endPan);
  stage.addEventListener('pointercancel', endPan);
  stage.addEventListener('pointerleave', () => ($('pixel').textContent = ''));
  // The middle button would start the browser's own scrolling.
  stage.addEventListener('mousedown', (e) => {
    if (e.button === 1) e.preventDefault();
  });
  // Space held makes a drag in the viewer pan; tapped alone it plays or stops.
  window.addEventListener('keydown', (e) => {
    if (e.code !== 'Space' || typing(e.target)) return;
    e.preventDefault();
    if (e.repeat) return;
    spaceDown = true;
    spaceUsed = false;
    stage.style.cursor = 'grab';
  });
  window.addEventListener('keyup', (e) => {
    if (e.code !== 'Space' || !spaceDown) return;
    e.preventDefault();
    spaceDown = false;
    if (!pan) stage.style.cursor = '';
    if (!spaceUsed) for (const listener of tapListeners) listener();
  });
  window.addEventListener('resize', placeFrame);
}

// Where typing goes, keys are the text's.
export function typing(target) {
  return target.tagName === 'INPUT' || target.tagName === 'SELECT' || target.tagName === 'TEXTAREA';
}

const tapListeners = [];
// Told when the space bar is tapped without panning (play or stop).
export function onSpaceTap(listener) {
  tapListeners.push(listener);
}
