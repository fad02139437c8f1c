// The module's curve editors, shown as the picture the module draws; the mouse over it goes
// to the module as the panel's events, and what the module changed comes back as state.
import { $, page, showStatus } from './page.js';
import { inOrder, api, fetchRgba, refreshState } from './connection.js';
import { requestFrame } from './viewer.js';

export async function refreshPanelPicture() {
  const image = await fetchRgba('/api/panel');
  const canvas = $('editors');
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.style.width = `${image.width}px`;
  canvas.getContext('2d').putImageData(image, 0, 0);
  page.panelsShown++;
  document.body.dataset.panels = String(page.panelsShown);
}

function panelPoint(event) {
  const canvas = $('editors');
  const r = canvas.getBoundingClientRect();
  return {
    x: ((event.clientX - r.left) * canvas.width) / r.width,
    y: ((event.clientY - r.top) * canvas.height) / r.height,
  };
}

let pendingMove = null;
function mouse(type, event) {
  const p = panelPoint(event);
  const body = { type, x: p.x, y: p.y, frame: page.frame, alt: event.altKey, shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey };
  // Moves and drags that pile up while the module is busy are sent as the latest one.
  if (type === 'move' || type === 'drag') {
    const first = pendingMove === null;
    pendingMove = body;
    if (!first) return;
  }
  inOrder(async () => {
    let sent = body;
    if (type === 'move' || type === 'drag') {
      sent = pendingMove;
      pendingMove = null;
    }
    try {
      const result = await (await api('POST', '/api/mouse', sent)).json();
      if (result.cursor) $('editors').style.cursor = result.cursor;
      if (result.info && result.info.length > 0) {
        $('info').textContent = result.info.map((t) => `${t[0]}  ${t[1]}`).join('\n');
      }
      if (result.redrawn || result.changed.length > 0) await refreshPanelPicture();
      if (type === 'release') await refreshState();
      if (result.changed.length > 0 || type === 'release') requestFrame(type === 'release' ? 'full' : 'draft');
    } catch (e) {
      showStatus(`Curve editor: ${e.message}`, true);
      await refreshPanelPicture();
      await refreshState();
    }
  });
}

export function wireEditors() {
  const canvas = $('editors');
  canvas.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    page.buttonDown = true;
    mouse('press', e);
  });
  window.addEventListener('mousemove', (e) => {
    if (page.buttonDown) mouse('drag', e);
    else if (e.target === canvas) mouse('move', e);
  });
  window.addEventListener('mouseup', (e) => {
    if (!page.buttonDown) return;
    page.buttonDown = false;
    mouse('release', e);
  });
}
