// The mask path's vertices dragged in the viewer, while the path is shown: the vertex (with
// its tangents) follows the pointer over the frame, the mask moves with it (draft frames on
// the way, the latest position only, once the one before is answered) and a full frame
// shows where it is let go; the drag is one undo step.
import { $, page, showStatus, statusPassed, userError, applyState } from './page.js';
import { inOrder, api, refreshState } from './connection.js';
import { drawOverlay, requestFrame } from './viewer.js';
import { stagePoint, toComposition, toScreen } from './viewport.js';

// How near the pointer must come to a vertex to take it, in screen pixels.
const kReach = 7;

function vertexAt(sx, sy) {
  const v = page.state.path.vertices;
  let best = -1;
  let bestDistance = kReach;
  v.forEach((p, i) => {
    const [x, y] = toScreen(p[0], p[1]);
    const d = Math.hypot(x - sx, y - sy);
    if (d <= bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

let drag = null; // {index, offset from the pointer in composition pixels, moved, gesture}

// The latest move not yet sent; a move waits for the one before to be answered.
let pending = null;
function send(body, quality) {
  const first = pending === null;
  pending = { body, quality };
  if (!first) return;
  inOrder(async () => {
    const { body: b, quality: q } = pending;
    pending = null;
    try {
      applyState(await (await api('POST', '/api/mask', b)).json());
      statusPassed('change');
      requestFrame(q);
    } catch (e) {
      showStatus(`Mask: ${userError(e)}`, 'error');
      await refreshState();
    } finally {
      // The path drawn is the server's again once the drag is over.
      if (!drag) page.draggedPath = null;
      drawOverlay();
    }
  });
}

function moveTo(x, y) {
  const v = page.state.path.vertices.map((p) => p.slice());
  const p = v[drag.index];
  const dx = x - p[0];
  const dy = y - p[1];
  v[drag.index] = [x, y, p[2] + dx, p[3] + dy, p[4] + dx, p[5] + dy];
  page.draggedPath = { closed: page.state.path.closed, vertices: v };
  drawOverlay();
}

export function wirePathEdit() {
  const stage = $('stage');
  stage.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !page.state || !$('show-path').checked) return;
    const [sx, sy] = stagePoint(e);
    const index = vertexAt(sx, sy);
    if (index < 0) return;
    e.preventDefault();
    const [cx, cy] = toComposition(sx, sy);
    const p = page.state.path.vertices[index];
    // The offset from the vertex to where it was taken stays as the pointer moves.
    drag = { index, offset: [p[0] - cx, p[1] - cy], moved: false, gesture: 0 };
    stage.setPointerCapture(e.pointerId);
  });
  stage.addEventListener('pointermove', (e) => {
    if (!drag) {
      if (page.state && $('show-path').checked && !e.buttons)
        stage.style.cursor = vertexAt(...stagePoint(e)) >= 0 ? 'move' : stage.style.cursor === 'move' ? '' : stage.style.cursor;
      return;
    }
    const [cx, cy] = toComposition(...stagePoint(e));
    drag.moved = true;
    if (drag.gesture === 0) drag.gesture = ++page.gestures;
    const x = cx + drag.offset[0];
    const y = cy + drag.offset[1];
    moveTo(x, y);
    send({ vertex: drag.index, x, y, frame: page.frame, gesture: drag.gesture }, 'draft');
  });
  const release = () => {
    if (!drag) return;
    const { index, moved, gesture } = drag;
    drag = null;
    if (!moved || !page.draggedPath) {
      page.draggedPath = null;
      return;
    }
    const [x, y] = page.draggedPath.vertices[index];
    send({ vertex: index, x, y, frame: page.frame, gesture }, 'full');
  };
  stage.addEventListener('pointerup', release);
  stage.addEventListener('pointercancel', release);
}
