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
  rowErrorShown: false, // the status line holds a row's error
  rowsWithErrors: false, // the rows were last built with an error under one of them
  shape: null, // what the rows were last built from, to know when to build them again
  centres: [], // the frame plan's instance centres, while the path is shown
  // From the input event behind a frame to the frame painted: {quality, ms}, for tests and
  // for anyone timing the page from the console.
  timings: [],
};
window.tavro = page;

export function showStatus(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.className = isError ? 'error' : '';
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
