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

// A picture the server sends as raw 8-bit RGBA with its size in the headers.
export async function fetchRgba(path) {
  const response = await api('GET', path);
  const width = Number(response.headers.get('X-Width'));
  const height = Number(response.headers.get('X-Height'));
  const bytes = new Uint8ClampedArray(await response.arrayBuffer());
  if (width <= 0 || height <= 0 || bytes.length !== width * height * 4) throw new Error('bad picture');
  const image = new ImageData(bytes, width, height);
  // A frame says how it was rendered (full or draft), which play needs to know.
  image.served = response.headers.get('X-Quality');
  return image;
}

export async function refreshState() {
  const response = await api('GET', '/api/state');
  applyState(await response.json());
}
