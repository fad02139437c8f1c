// What the page's modules share: the session's state as the server last sent it, the frame
// shown, and the few flags the tests read through window.tavro.

export const $ = (id) => document.getElementById(id);

export const page = {
  state: null,
  frame: 0,
  frameSeq: 0, // the latest frame request; older answers are dropped
  framesShown: 0, // counts frames drawn, for tests waiting on a new one
  shownQualities: [], // the quality of each frame drawn, in order
  panelsShown: 0,
  folded: new Map(), // group index -> folded, as the user twirled it
  playing: false,
  buttonDown: false,
  rowErrors: new Map(), // parameter index -> the message shown under its row
  statusKind: '', // what the status line holds: '', 'note', 'error' or 'frame'
  gestures: 0, // the last gesture number given to a slider drag or a typed value
  panelVersion: -1, // the version of the editors' picture shown
  rowsWithErrors: false, // the rows were last built with an error under one of them
  shape: null, // what the rows were last built from, to know when to build them again
  centres: [], // the frame plan's instance centres, while the path is shown
  // From the input event behind a frame to the frame painted: {quality, ms}, for tests and
  // for anyone timing the page from the console.
  timings: [],
};
window.tavro = page;

// kind: 'note' ("Saved.") and 'error' stay until the user's next change; 'frame' (a frame
// that could not be rendered) until a frame is shown.
export function showStatus(text, kind = 'note') {
  const s = $('status');
  s.textContent = text;
  s.className = kind === 'note' ? '' : 'error';
  page.statusKind = text ? kind : '';
}

// Clears the status line after the user's change ('change') or a frame shown ('frame').
export function statusPassed(what) {
  if (page.statusKind === '' || (what === 'frame' && page.statusKind !== 'frame')) return;
  showStatus('', '');
}

// An error of the server or of the network is the user's to read; anything else is a fault
// of the page and is thrown on, so that it reaches the console and the tests, not the user.
export function userError(e) {
  if (e && e.status !== undefined) return e.message;
  throw e;
}

// Every module that shows part of the state is told of each new one, in the order it asked.
const stateListeners = [];
export function onState(listener) {
  stateListeners.push(listener);
}

export function applyState(state) {
  const first = page.state === null;
  page.state = state;
  for (const listener of stateListeners) listener(state, first);
}
