// The page of `tavro serve`: the Effect Controls panel built from the module's parameter
// table (panel.js), the module's curve editors as the pictures it draws (editors.js), the
// frame it renders (viewer.js), the timeline (timeline.js), undo, redo and save
// (history.js), all talking to the server through connection.js. This module starts them.
import { showStatus, userError } from './page.js';
import { refreshState } from './connection.js';
import { requestFrame, wireViewer } from './viewer.js';
import { refreshPanelPicture, wireEditors } from './editors.js';
import { wirePanel } from './panel.js';
import { wireTimeline } from './timeline.js';
import { wireHistory } from './history.js';
import { wireKeyframes } from './keyframes.js';
import { wireScrub } from './scrub.js';
import { wirePathEdit } from './pathedit.js';
import { wirePlayback } from './playback.js';

async function start() {
  // The token came in the address; the server has set it as a cookie, so it leaves the
  // address bar (and the history) now.
  if (location.search.includes('token=')) history.replaceState(null, '', '/');
  // In the order the state is shown: the header, the timeline, the rows, then the frame.
  wireHistory();
  wireTimeline();
  wirePanel();
  wireViewer();
  wireEditors();
  // The workspace: keyframes (after the rows, which it decorates), scrubbable numbers, the
  // mask's vertices in the viewer, playback.
  wireKeyframes();
  wireScrub();
  wirePathEdit();
  wirePlayback();
  try {
    await refreshState();
    await refreshPanelPicture();
    await requestFrame('full');
    document.body.dataset.ready = 'true';
  } catch (e) {
    showStatus(userError(e), 'error');
  }
}

start();
