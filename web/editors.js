// The module's curve editors, shown as the picture the module draws; the mouse over it goes
// to the module as the panel's events, and what the module changed comes back as state. The
// picture is fetched only when the server's version of it is newer than the one shown.
import { $, page, showStatus, statusPassed, userError, onState } from './page.js';
import { inOrder, api, bodyBytes, refreshState } from './connection.js';
import { requestFrame } from './viewer.js';

let wantedVersion = -1; // the newest version asked for

export async function refreshPanelPicture() {
  const response = await api('GET', '/api/panel');
  const version = Number(response.headers.get('X-Panel-Version'));
  const width = Number(response.headers.get('X-Width'));
  const height = Number(response.headers.get('X-Height'));
  const raw = await bodyBytes(response);
  const bytes = new Uint8ClampedArray(raw.buffer, raw.byteOffset, raw.length);
  if (version < page.panelVersion) return; // a newer picture is shown already
  if (width <= 0 || height <= 0 || bytes.length !== width * height * 4) {
    const e = new Error('the server sent an editor picture of the wrong size');
    e.status = 0;
    throw e;
  }
  const canvas = $('editors');
  canvas.width = width;
  canvas.height = height;
  canvas.style.width = `${width}px`;
  canvas.getContext('2d').putImageData(new ImageData(bytes, width, height), 0, 0);
  page.panelVersion = version;
  page.panelsShown++;
  document.body.dataset.panels = String(page.panelsShown);
}

// Fetches the picture when the server says it has a newer one than asked for already.
function pictureVersion(version) {
  if (version === undefined || version <= wantedVersion) return;
  wantedVersion = version;
  refreshPanelPicture().catch((e) => showStatus(`Curve editor: ${userError(e)}`, 'error'));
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
      if (type === 'press') statusPassed('change');
      if (result.cursor) $('editors').style.cursor = result.cursor;
      if (result.info.length > 0) {
        $('info').textContent = result.info.map((t) => `${t[0]}  ${t[1]}`).join('\n');
      }
      pictureVersion(result.panel_version);
      if (result.changed.length > 0 || type === 'release') requestFrame(type === 'release' ? 'full' : 'draft');
    } catch (e) {
      showStatus(`Curve editor: ${userError(e)}`, 'error');
      await refreshState();
    }
  });
}

export function wireEditors() {
  // The first picture is fetched by the page's start; later ones as the state says.
  onState((state, first) => {
    if (!first) pictureVersion(state.panel.version);
  });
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
