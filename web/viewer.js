// The frame the module rendered, and over it the mask path and the frame plan's instance
// centres. Frames are asked for as often as the user acts, each with the state at its frame
// (so the panel shows the values at the playhead); only the latest answer is shown.
import { $, page, showStatus, statusPassed, userError, onState, applyState } from './page.js';
import { api, fetchView } from './connection.js';
import { lookQuery, placeFrame, toScreen, onViewChange, onLookChange, wireViewport } from './viewport.js';

// Shows a frame the server rendered. since: the time (performance.now()) of the input event
// it answers, if any.
// times: when the answer came and when its bytes were read (performance.now()), if known.
export function paintFrame(image, quality, frame, since, times = {}) {
  const canvas = $('frame');
  if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  // The pixel readout reads it back, so it stays in memory the page can read.
  canvas.getContext('2d', { willReadFrequently: true }).putImageData(image, 0, 0);
  placeFrame();
  page.framesShown++;
  document.body.dataset.frames = String(page.framesShown);
  document.body.dataset.frameQuality = quality;
  document.body.dataset.shownFrame = String(frame);
  page.shownQualities.push(quality);
  if (since !== undefined) {
    const drawn = performance.now();
    // The whole wait, and its parts: until the answer, reading it, drawing, the screen.
    requestAnimationFrame(() => {
      const now = performance.now();
      page.timings.push({
        quality, ms: now - since,
        answer: times.answered - since, read: times.read - times.answered,
        draw: drawn - times.read, paint: now - drawn,
      });
    });
  }
  $('quality').textContent = quality;
  if (quality === 'full' && !page.playing) refreshCentres();
  statusPassed('frame');
}

// A view's answer for request seq: its state and its frame, unless a later request's answer
// is the one to show. False when the frame was overtaken and is still wanted.
export function showView(view, seq, quality, since) {
  if (seq !== page.frameSeq) return true;
  applyState(view.state);
  if (view.image) {
    // Play is answered with the frame kept at full quality where there is one, else a draft.
    paintFrame(view.image, view.frame.quality || quality, view.frame.number, since, view);
  } else if (view.frame.error) {
    showStatus(`Frame ${view.frame.number}: ${view.frame.error}`, 'frame');
  } else if (view.frame.overtaken) {
    return false;
  }
  return true;
}

export async function requestFrame(quality, since) {
  const seq = ++page.frameSeq;
  const frame = page.frame;
  try {
    const view = await fetchView('GET', `/api/view?frame=${frame}&quality=${quality}&${lookQuery()}`);
    if (showView(view, seq, quality, since)) return;
  } catch (e) {
    if (seq !== page.frameSeq) return; // a later request's answer is the one to show
    if (e.status !== 409) {
      showStatus(`Frame ${frame}: ${userError(e)}`, 'frame');
      return;
    }
  }
  // Overtaken by something that asks for no frame of its own (a hover over an editor): this
  // is still the frame wanted.
  await new Promise((r) => setTimeout(r, 10));
  if (seq === page.frameSeq) return requestFrame(quality, since);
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
    userError(e);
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
