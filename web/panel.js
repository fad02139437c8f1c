// The Effect Controls panel, built from the module's parameter table as the server sends it:
// one row a parameter, groups that fold, and each edit sent to the server in order.
// Type names are those of the host's table of parameter types, as `tavro params --json`
// writes them ("float slider", "check box", "group start").
import { $, page, showStatus, statusPassed, userError, onState, applyState } from './page.js';
import { inOrder, fetchView, refreshState } from './connection.js';
import { showView, requestFrame } from './viewer.js';
import { lookQuery } from './viewport.js';

function valueText(p, value) {
  if (p.type === 'float slider') return Number(value).toFixed(Math.max(0, Math.min(6, p.precision)));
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
  // A drag, from its first input to the change where it rests, is one gesture: one step to
  // undo.
  let gesture = 0;
  range.addEventListener('input', (e) => {
    if (gesture === 0) gesture = ++page.gestures;
    number.value = valueText(p, range.value);
    change(p, Number(range.value), 'draft', e.timeStamp, gesture);
  });
  range.addEventListener('change', (e) => {
    change(p, Number(range.value), 'full', e.timeStamp, gesture || ++page.gestures);
    gesture = 0;
  });
  number.addEventListener('change', (e) => {
    const v = Number(number.value);
    if (number.value.trim() === '' || !Number.isFinite(v)) {
      rowError(p, 'expected a number');
      return;
    }
    range.value = v; // past the slider's range the slider stays at its end, as in a host
    change(p, v, 'full', e.timeStamp);
  });
  edit.append(range, number);
}

function choiceControl(p, edit, withNone) {
  const select = document.createElement('select');
  if (withNone) select.add(new Option('None', '0'));
  p.choices.forEach((c, i) => select.add(new Option(c, String(i + 1))));
  select.value = String(p.value);
  select.disabled = !p.enabled;
  select.addEventListener('change', (e) => change(p, Number(select.value), 'full', e.timeStamp));
  edit.append(select);
}

function buildRow(p) {
  const row = document.createElement('div');
  row.className = 'row' + (p.enabled ? '' : ' disabled');
  row.id = `param-${p.index}`;
  row.dataset.index = p.index;
  row.dataset.name = p.ui_name;
  const name = document.createElement('span');
  name.className = 'name' + (p.keyframes > 0 ? ' keyed' : '');
  name.textContent = p.name;
  name.title = p.name;
  const edit = document.createElement('span');
  edit.className = 'edit';
  switch (p.type) {
    case 'float slider':
    case 'slider':
    case 'angle':
      numberControl(p, edit);
      break;
    case 'check box': {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = p.value !== 0;
      box.disabled = !p.enabled;
      box.id = `check-${p.index}`;
      const label = document.createElement('label');
      label.htmlFor = box.id;
      label.textContent = p.ui_name;
      box.addEventListener('change', (e) => change(p, box.checked, 'full', e.timeStamp));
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
    case 'arbitrary data':
    case 'no data': {
      const note = document.createElement('span');
      note.className = 'note';
      note.textContent = p.type === 'no data' ? 'editor below' : 'curve, edited below';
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
    if (p.type === 'group start') {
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
    } else if (p.type === 'group end') {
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
  showStatus(`${p.name}: ${message}`, 'error');
  buildPanel();
}

// The rows are built again only when the module changed what they are (a name, greyed out,
// keyframes); otherwise values are put into them, so that a slider being dragged stays the
// one under the mouse.
function showState(state) {
  const shape = JSON.stringify(state.params.map((p) => [p.index, p.type, p.name, p.enabled, p.keyframes > 0]));
  if (shape !== page.shape || page.rowErrors.size > 0 || page.rowsWithErrors) {
    page.shape = shape;
    page.rowsWithErrors = page.rowErrors.size > 0;
    if (!page.buttonDown) buildPanel();
  } else {
    updateValues();
  }
}

// A slider being dragged sends its latest value only, once the one before is answered. Each
// change is one request, answered with the new state and the frame (a view); the editors'
// picture is fetched only when the state says it changed. gesture: the drag it belongs to, or
// none for a change of its own.
const pending = new Map();
export function change(p, value, quality, since, gesture) {
  const first = !pending.has(p.index);
  pending.set(p.index, { value, quality, since, gesture: gesture || ++page.gestures });
  if (!first) return;
  inOrder(async () => {
    const { value: v, quality: q, since: t, gesture: g } = pending.get(p.index);
    pending.delete(p.index);
    const seq = ++page.frameSeq;
    const frame = page.frame;
    try {
      const body = { index: p.index, value: v, frame, gesture: g, quality: q };
      const view = await fetchView('POST', `/api/edit?${lookQuery()}`, body);
      page.rowErrors.delete(p.index);
      statusPassed('change');
      if (seq !== page.frameSeq) applyState(view.state); // the values stand; the frame is old
      if (!showView(view, seq, q, t) || frame !== page.frame) requestFrame(q, t);
    } catch (e) {
      rowError(p, userError(e));
      await refreshState();
    }
  });
}

export function wirePanel() {
  onState(showState);
}
