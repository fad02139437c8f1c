// The header's commands: undo, redo and save, their shortcuts, and what it shows of the
// project (its name, whether it has unsaved changes).
import { $, page, showStatus, statusPassed, userError, onState, applyState } from './page.js';
import { inOrder, api } from './connection.js';
import { requestFrame } from './viewer.js';

function command(path, done) {
  return inOrder(async () => {
    try {
      applyState(await (await api('POST', path)).json());
      // "Saved." stays until the next change; undo and redo are changes.
      if (done) showStatus(done);
      else statusPassed('change');
      requestFrame('full');
    } catch (e) {
      showStatus(userError(e), 'error');
    }
  });
}

function showHeader(state) {
  // The file's name; where it lies on this machine only in the tooltip.
  $('project').textContent = state.project.split(/[\\/]/).pop();
  $('project').title = state.project;
  $('undo').disabled = !state.can_undo;
  $('redo').disabled = !state.can_redo;
  $('dirty').textContent = state.dirty ? 'unsaved changes' : '';
  document.body.dataset.dirty = String(state.dirty);
}

export function wireHistory() {
  onState(showHeader);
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
}
