// The page of `tavro serve`: the Effect Controls panel built from the module's parameter
// table, the module's curve editors as the pictures it draws, and the frame it renders.
// Every change goes to the server in order; frames are asked for as often as the user acts,
// and only the answer to the latest request is shown.
'use strict';

const $ = (id) => document.getElementById(id);

const page = {
  state: null,
  frame: 0,
  frameSeq: 0, // the latest frame request; older answers are dropped
  framesShown: 0, // counts frames drawn, for tests waiting on a new one
  shownQualities: [], // the quality of each frame drawn, in order
  panelsShown: 0,
  folded: new Map(), // group index -> folded, as the user twirled it
  playing: false,
  buttonDown: false,
  rowErrors: new Map(),
  centres: [], // the frame plan's instance centres, while the path is shown
};
window.tavro = page;

// ---- requests, one change at a time ------------------------------------------------------

let queue = Promise.resolve();
function inOrder(task) {
  const next = queue.then(task, task);
  queue = next.catch(() => {});
  return next;
}

async function api(method, path, body) {
  const options = { method, credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  if (!response.ok) {
    let message = response.statusText;
    try {
      message = (await response.json()).error || message;
    } catch (e) { /* not JSON */ }
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return response;
}

function showStatus(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.className = isError ? 'error' : '';
}

// ---- the frame -----------------------------------------------------------------------------

async function fetchRgba(path) {
  const response = await api('GET', path);
  const width = Number(response.headers.get('X-Width'));
  const height = Number(response.headers.get('X-Height'));
  const bytes = new Uint8ClampedArray(await response.arrayBuffer());
  if (width <= 0 || height <= 0 || bytes.length !== width * height * 4) throw new Error('bad picture');
  return new ImageData(bytes, width, height);
}

async function requestFrame(quality) {
  const seq = ++page.frameSeq;
  const frame = page.frame;
  try {
    const image = await fetchRgba(`/api/frame?frame=${frame}&quality=${quality}`);
    if (seq !== page.frameSeq) return;
    const canvas = $('frame');
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext('2d').putImageData(image, 0, 0);
    page.framesShown++;
    document.body.dataset.frames = String(page.framesShown);
    document.body.dataset.frameQuality = quality;
    document.body.dataset.shownFrame = String(frame);
    page.shownQualities.push(quality);
    $('quality').textContent = quality;
    if (quality === 'full') refreshCentres();
    if (!page.rowErrorShown) showStatus('');
  } catch (e) {
    if (seq !== page.frameSeq) return; // a later request's answer is the one to show
    if (e.status === 409) {
      // Overtaken by something that asks for no frame of its own (a hover over an editor):
      // this is still the frame wanted.
      await new Promise((r) => setTimeout(r, 10));
      if (seq === page.frameSeq) return requestFrame(quality);
      return;
    }
    showStatus(`Frame ${frame}: ${e.message}`, true);
  }
}

function layoutStage() {
  const s = page.state;
  if (!s) return;
  const room = Math.max(200, $('view').clientWidth - 4);
  const scale = Math.min(1, room / s.width);
  for (const id of ['frame', 'overlay']) {
    $(id).style.width = `${Math.round(s.width * scale)}px`;
    $(id).style.height = `${Math.round(s.height * scale)}px`;
  }
  drawOverlay();
}

function drawOverlay() {
  const s = page.state;
  const canvas = $('overlay');
  canvas.width = s.width;
  canvas.height = s.height;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, s.width, s.height);
  if (!$('show-path').checked) return;
  const v = s.path.vertices;
  g.strokeStyle = '#4af';
  g.lineWidth = 1.5;
  g.beginPath();
  if (v.length > 0) g.moveTo(v[0][0], v[0][1]);
  const segments = v.length < 2 ? 0 : s.path.closed ? v.length : v.length - 1;
  for (let i = 0; i < segments; i++) {
    const a = v[i];
    const b = v[(i + 1) % v.length];
    g.bezierCurveTo(a[4], a[5], b[2], b[3], b[0], b[1]);
  }
  g.stroke();
  g.fillStyle = '#4af';
  for (const p of v) g.fillRect(p[0] - 3, p[1] - 3, 6, 6);
  // The instance centres of the frame plan, as the module places them.
  g.strokeStyle = '#f6a';
  g.lineWidth = 1.5;
  for (const [x, y] of page.centres) {
    g.beginPath();
    g.arc(x, y, 4, 0, 2 * Math.PI);
    g.stroke();
  }
}

async function refreshCentres() {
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

// ---- the panel -----------------------------------------------------------------------------

function valueText(p, value) {
  if (p.type === 'float') return Number(value).toFixed(Math.max(0, Math.min(6, p.precision)));
  return String(value);
}

function numberControl(p, edit) {
  const range = document.createElement('input');
  range.type = 'range';
  const number = document.createElement('input');
  number.type = 'number';
  if (p.type === 'angle') {
    range.min = -360;
    range.max = 360;
    range.step = 1;
  } else {
    range.min = p.slider[0];
    range.max = p.slider[1];
    range.step = p.type === 'slider' ? 1 : Math.pow(10, -Math.min(6, p.precision));
    number.min = p.valid[0];
    number.max = p.valid[1];
    number.step = range.step;
  }
  range.value = p.value;
  number.value = valueText(p, p.value);
  range.disabled = number.disabled = !p.enabled;
  // Dragging the slider asks for draft frames; letting go and typed values for full ones.
  range.addEventListener('input', () => {
    number.value = valueText(p, range.value);
    change(p, Number(range.value), 'draft');
  });
  range.addEventListener('change', () => change(p, Number(range.value), 'full'));
  number.addEventListener('change', () => {
    const v = Number(number.value);
    if (number.value.trim() === '' || !Number.isFinite(v)) {
      rowError(p, 'expected a number');
      return;
    }
    range.value = v; // past the slider's range the slider stays at its end, as in a host
    change(p, v, 'full');
  });
  edit.append(range, number);
}

function choiceControl(p, edit, withNone) {
  const select = document.createElement('select');
  if (withNone) select.add(new Option('None', '0'));
  p.choices.forEach((c, i) => select.add(new Option(c, String(i + 1))));
  select.value = String(p.value);
  select.disabled = !p.enabled;
  select.addEventListener('change', () => change(p, Number(select.value), 'full'));
  edit.append(select);
}

function buildRow(p) {
  const row = document.createElement('div');
  row.className = 'row' + (p.enabled ? '' : ' disabled');
  row.id = `param-${p.index}`;
  row.dataset.index = p.index;
  const name = document.createElement('span');
  name.className = 'name' + (p.keyframes > 0 ? ' keyed' : '');
  name.textContent = p.type === 'checkbox' ? p.name : p.name;
  name.title = p.name;
  const edit = document.createElement('span');
  edit.className = 'edit';
  switch (p.type) {
    case 'float':
    case 'slider':
    case 'angle':
      numberControl(p, edit);
      break;
    case 'checkbox': {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = p.value !== 0;
      box.disabled = !p.enabled;
      box.id = `check-${p.index}`;
      const label = document.createElement('label');
      label.htmlFor = box.id;
      label.textContent = p.ui_name;
      box.addEventListener('change', () => change(p, box.checked, 'full'));
      edit.append(box, label);
      break;
    }
    case 'popup':
      choiceControl(p, edit, false);
      break;
    case 'layer':
    case 'path':
      choiceControl(p, edit, true);
      break;
    case 'curve':
    case 'editor': {
      const note = document.createElement('span');
      note.className = 'note';
      note.textContent = p.type === 'editor' ? 'editor below' : 'curve, edited below';
      edit.append(note);
      break;
    }
    default:
      break;
  }
  row.append(name, edit);
  return row;
}

function buildPanel() {
  const s = page.state;
  const root = $('params');
  const scroll = $('controls').scrollTop;
  root.textContent = '';
  const stack = [root];
  for (const p of s.params) {
    const parent = stack[stack.length - 1];
    if (p.type === 'group') {
      const group = document.createElement('div');
      if (!page.folded.has(p.index)) page.folded.set(p.index, p.folded);
      group.className = 'group' + (page.folded.get(p.index) ? ' folded' : '');
      group.id = `group-${p.index}`;
      const row = buildRow(p);
      const twirl = document.createElement('span');
      twirl.className = 'twirl';
      twirl.textContent = page.folded.get(p.index) ? '\u25B8' : '\u25BE';
      row.prepend(twirl);
      const toggle = () => {
        page.folded.set(p.index, !page.folded.get(p.index));
        group.classList.toggle('folded', page.folded.get(p.index));
        twirl.textContent = page.folded.get(p.index) ? '\u25B8' : '\u25BE';
      };
      twirl.addEventListener('click', toggle);
      row.querySelector('.name').addEventListener('click', toggle);
      const children = document.createElement('div');
      children.className = 'children';
      group.append(row, children);
      parent.append(group);
      stack.push(children);
    } else if (p.type === 'group_end') {
      if (stack.length > 1) stack.pop();
    } else {
      parent.append(buildRow(p));
      const message = page.rowErrors.get(p.index);
      if (message) {
        const e = document.createElement('div');
        e.className = 'row-error';
        e.textContent = message;
        parent.append(e);
      }
    }
  }
  $('controls').scrollTop = scroll;
}

function updateValues() {
  for (const p of page.state.params) {
    const row = $(`param-${p.index}`);
    if (!row || p.value === undefined || typeof p.value === 'object') continue;
    for (const input of row.querySelectorAll('input, select')) {
      if (input === document.activeElement) continue;
      if (input.type === 'checkbox') input.checked = p.value !== 0;
      else if (input.type === 'number') input.value = valueText(p, p.value);
      else input.value = String(p.value);
    }
  }
}

function rowError(p, message) {
  page.rowErrors.set(p.index, message);
  page.rowErrorShown = true;
  showStatus(`${p.name}: ${message}`, true);
  buildPanel();
}

function applyState(state) {
  const first = page.state === null;
  page.state = state;
  $('project').textContent = state.project;
  $('undo').disabled = !state.can_undo;
  $('redo').disabled = !state.can_redo;
  $('dirty').textContent = state.dirty ? 'unsaved changes' : '';
  document.body.dataset.dirty = String(state.dirty);
  const t = $('timeline');
  t.max = String(state.duration - 1);
  // The rows are built again only when the module changed what they are (a name, greyed
  // out, keyframes); otherwise values are put into them, so that a slider being dragged
  // stays the one under the mouse.
  const shape = JSON.stringify(state.params.map((p) => [p.index, p.type, p.name, p.enabled, p.keyframes > 0]));
  if (shape !== page.shape || page.rowErrors.size > 0 || page.rowsWithErrors) {
    page.shape = shape;
    page.rowsWithErrors = page.rowErrors.size > 0;
    if (!page.buttonDown) buildPanel();
  } else {
    updateValues();
  }
  if (first) layoutStage();
  else drawOverlay();
}

async function refreshState() {
  const response = await api('GET', '/api/state');
  applyState(await response.json());
}

async function refreshPanelPicture() {
  const image = await fetchRgba('/api/panel');
  const canvas = $('editors');
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.style.width = `${image.width}px`;
  canvas.getContext('2d').putImageData(image, 0, 0);
  page.panelsShown++;
  document.body.dataset.panels = String(page.panelsShown);
}

// A slider being dragged sends its latest value only, once the one before is answered.
const pending = new Map();
function change(p, value, quality) {
  const first = !pending.has(p.index);
  pending.set(p.index, { value, quality });
  if (!first) return;
  inOrder(async () => {
    const { value: v, quality: q } = pending.get(p.index);
    pending.delete(p.index);
    try {
      const response = await api('POST', '/api/set', { index: p.index, value: v, frame: page.frame });
      page.rowErrors.delete(p.index);
      page.rowErrorShown = false;
      applyState(await response.json());
      await refreshPanelPicture();
      requestFrame(q);
    } catch (e) {
      rowError(p, e.message);
      await refreshState();
    }
  });
}

// ---- the curve editors: the mouse goes to the module as the panel's events ----------------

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
      if (result.changed.length > 0 || type === 'release') {
        if (type === 'release') await refreshState();
        if (result.changed.length > 0 || type === 'release') requestFrame(type === 'release' ? 'full' : 'draft');
      }
    } catch (e) {
      showStatus(`Curve editor: ${e.message}`, true);
      await refreshPanelPicture();
      await refreshState();
    }
  });
}

function wireEditors() {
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

// ---- timeline, undo, save ------------------------------------------------------------------

function setFrame(frame, quality) {
  page.frame = frame;
  $('timeline').value = String(frame);
  $('frame-number').textContent = String(frame);
  document.body.dataset.frame = String(frame);
  requestFrame(quality);
  inOrder(refreshState).catch(() => {});
}

function wireTimeline() {
  const t = $('timeline');
  t.addEventListener('input', () => setFrame(Number(t.value), 'draft'));
  t.addEventListener('change', () => setFrame(Number(t.value), 'full'));
  $('play').addEventListener('click', () => {
    page.playing = !page.playing;
    $('play').innerHTML = page.playing ? '&#9632;' : '&#9654;';
    if (page.playing) play();
    else setFrame(page.frame, 'full');
  });
}

async function play() {
  const s = page.state;
  const step = 1000 / s.frame_rate;
  while (page.playing) {
    const started = performance.now();
    page.frame = (page.frame + 1) % s.duration;
    $('timeline').value = String(page.frame);
    $('frame-number').textContent = String(page.frame);
    await requestFrame('draft');
    const wait = step - (performance.now() - started);
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  }
}

function command(path, done) {
  return inOrder(async () => {
    try {
      applyState(await (await api('POST', path)).json());
      await refreshPanelPicture();
      requestFrame('full');
      if (done) showStatus(done);
    } catch (e) {
      showStatus(e.message, true);
    }
  });
}

function wireCommands() {
  $('undo').addEventListener('click', () => command('/api/undo'));
  $('redo').addEventListener('click', () => command('/api/redo'));
  $('save').addEventListener('click', () => command('/api/save', 'Saved.'));
  window.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.target.tagName === 'INPUT') return;
    const key = e.key.toLowerCase();
    if (key === 'z' && !e.shiftKey) command('/api/undo');
    else if ((key === 'z' && e.shiftKey) || key === 'y') command('/api/redo');
    else if (key === 's') command('/api/save', 'Saved.');
    else return;
    e.preventDefault();
  });
  window.addEventListener('beforeunload', (e) => {
    if (page.state && page.state.dirty) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  $('background').addEventListener('change', () => {
    $('stage').className = $('background').value;
  });
  $('show-path').addEventListener('change', () => {
    page.centres = [];
    drawOverlay();
    refreshCentres();
  });
  window.addEventListener('resize', layoutStage);
}

async function start() {
  // The token came in the address; the server has set it as a cookie, so it leaves the
  // address bar (and the history) now.
  if (location.search.includes('token=')) history.replaceState(null, '', '/');
  wireEditors();
  wireTimeline();
  wireCommands();
  try {
    await refreshState();
    await refreshPanelPicture();
    await requestFrame('full');
    document.body.dataset.ready = 'true';
  } catch (e) {
    showStatus(e.message, true);
  }
}

start();
