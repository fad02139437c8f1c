// Requests to the server: every change is sent in order, one at a time, and an answer that
// is not 2xx becomes an Error carrying the server's message and status.
import { applyState } from './page.js';

let queue = Promise.resolve();
export function inOrder(task) {
  const next = queue.then(task, task);
  queue = next.catch(() => {});
  return next;
}

export async function api(method, path, body) {
  const options = { method, credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    throw serverError(0, `the server does not answer (${e.message})`);
  }
  if (!response.ok) {
    let message = response.statusText;
    try {
      message = (await response.json()).error || message;
    } catch (e) { /* not JSON */ }
    throw serverError(response.status, message);
  }
  return response;
}

// An error the server answered with (status 0: no answer, or an answer the page cannot read).
function serverError(status, message) {
  const error = new Error(message);
  error.status = status;
  return error;
}

// The body of a response, read as it streams in: for a frame of megabytes chromium hands the
// chunks over faster than it assembles arrayBuffer() (about 25 against 45 ms for the 8 MB
// of a frame at 1920 x 1080).
export async function bodyBytes(response) {
  const length = Number(response.headers.get('Content-Length'));
  if (!response.body || !(length > 0)) return new Uint8Array(await response.arrayBuffer());
  const bytes = new Uint8Array(length);
  const reader = response.body.getReader();
  let offset = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (offset + value.length > length) throw serverError(0, 'the server sent more than it said');
    bytes.set(value, offset);
    offset += value.length;
  }
  if (offset !== length) throw serverError(0, 'the server sent less than it said');
  return bytes;
}

// A view: the state and a frame in one answer (GET /api/view, POST /api/edit). The frame is
// null when a later request overtook it or the module could not render it (frame.error).
export async function fetchView(method, path, body) {
  const response = await api(method, path, body);
  const answered = performance.now();
  const jsonBytes = Number(response.headers.get('X-Json-Bytes'));
  const bytes = await bodyBytes(response);
  const read = performance.now();
  if (!(jsonBytes > 0) || jsonBytes > bytes.length) throw serverError(0, 'the server sent a view the page cannot read');
  const view = JSON.parse(new TextDecoder().decode(bytes.subarray(0, jsonBytes)));
  const { width, height } = view.frame;
  let image = null;
  if (width > 0 && height > 0) {
    const pixels = new Uint8ClampedArray(bytes.buffer, jsonBytes);
    if (pixels.length !== width * height * 4) throw serverError(0, 'the server sent a picture of the wrong size');
    image = new ImageData(pixels, width, height);
  }
  return { state: view.state, frame: view.frame, image, answered, read };
}

export async function refreshState() {
  const response = await api('GET', '/api/state');
  applyState(await response.json());
}
