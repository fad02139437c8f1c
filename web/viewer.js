// The frame the module rendered, and over it the mask path and the frame plan's instance
// centres. Frames are asked for as often as the user acts; only the latest answer is shown.
import { $, page, showStatus, onState } from './page.js';
import { api, fetchRgba } from './connection.js';
import { lookQuery, placeFrame, toScreen, onViewChange, onLookChange, wireViewport } from './viewport.js';

// Draws a frame the server sent: image for frame at quality ('draft' or 'full'); since is the
// time (performance.now()) of the input event it answers, if any.
export function showFrame(image, frame, quality, since) {
  const canvas = $('frame');
  if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  canvas.getContext('2d', { willReadFrequently: true }).putImageData(image, 0, 0);
  placeFrame();
  page.framesShown++;
  document.body.dataset.frames = String(page.framesShown);
  document.body.dataset.frameQuality = quality;
  document.body.dataset.shownFrame = String(frame);
  page.shownQualities.push(quality);
  if (since !== undefined)
    requestAnimationFrame(() => page.timings.push({ quality, ms: performance.now() - since }));
  $('quality').textContent = quality;
  if (quality === 'full' && !page.playing) refreshCentres();
  if (!page.rowErrorShown) showStatus('');
}

// The address of a frame: quality 'draft', 'full', or 'play' (the frame kept at full
// quality where there is one, else a draft), at the viewer's look.
export function frameUrl(frame, quality) {
  return `/api/frame?frame=${frame}&quality=${quality}${lookQuery()}`;
}

// since: the time (performance.now()) of the input event this frame answers, if any.
export async function requestFrame(quality, since) {
  const seq = ++page.frameSeq;
  const frame = page.frame;
  try {
    const image = await fetchRgba(frameUrl(frame, quality));
    if (seq !== page.frameSeq) return;
    showFrame(image, frame, quality === 'play' ? image.served || 'draft' : quality, since);
  } catch (e) {
    if (seq !== page.frameSeq) return; // a later request's answer is the one to show
    if (e.status === 409) {
      // Overtaken by something that asks for no frame of its own (a hover over an editor):
      // this is still the frame wanted.
      await new Promise((r) => setTimeout(r, 10));
      if (seq === page.frameSeq) return requestFrame(quality, since);
      return;
    }
    showStatus(`Frame ${frame}: ${e.message}`, true);
  }
}

export function layoutStage() {
  if (!page.state) return;
  placeFrame();
}

// The overlay covers the stage and draws in its pixels, through the viewer's zoom and pan.
export function drawOverlay() {
  const s = page.state;
  const canvas = $('overlay');
  const stage = $('stage');
  canvas.width = stage.clientWidth;
  canvas.height = stage.clientHeight;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (!s || !$('show-path').checked) return;
  const v = (page.draggedPath || s.path).vertices;
  const at = (x, y) => toScreen(x, y);
  g.strokeStyle = '#4af';
  g.lineWidth = 1.5;
  g.beginPath();
  if (v.length > 0) g.moveTo(...at(v[0][0], v[0][1]));
  const segments = v.length < 2 ? 0 : s.path.closed ? v.length : v.length - 1;
  for (let i = 0; i < segments; i++) {
    const a = v[i];
    const b = v[(i + 1) % v.length];
    g.bezierCurveTo(...at(a[4], a[5]), ...at(b[2], b[3]), ...at(b[0], b[1]));
  }
  g.stroke();
  g.fillStyle = '#4af';
  for (const p of v) {
    const [x, y] = at(p[0], p[1]);
    g.fillRect(x - 3.5, y - 3.5, 7, 7);
  }
  // The instance centres of the frame plan, as the module places them.
  g.strokeStyle = '#f6a';
  g.lineWidth = 1.5;
  for (const [cx, cy] of page.centres) {
    const [x, y] = at(cx, cy);
    g.beginPath();
    g.arc(x, y, 4, 0, 2 * Math.PI);
    g.stroke();
  }
}

export async function refreshCentres() {
  if (!$('show-path').checked) return;
  const frame = page.frame;
  try {
    const plan = await (await api('GET', `/api/plan?frame=${frame}`)).json();
    if (frame !== page.frame) return;
    page.centres = plan.centres;
    document.body.dataset.centres = String(plan.centres.length);
  } catch (e) {
    page.centres = [];
  }
  drawOverlay();
}

export function wireViewer() {
  wireViewport();
  onViewChange(drawOverlay);
  onLookChange(() => requestFrame('full'));
  onState((state, first) => {
    if (first) layoutStage();
    else drawOverlay();
  });
  $('background').addEventListener('change', () => {
    $('stage').className = $('background').value;
  });
  $('stage').className = $('background').value;
  $('show-path').addEventListener('change', () => {
    page.centres = [];
    drawOverlay();
    refreshCentres();
  });
}
