// The page of `tavro serve` in a real browser (Debian's chromium, headless): a user's
// session from opening the page to saving, checked on what the page shows and on the saved
// project as `tavro params` reads it.
//
//   node serve_test.js TAVRO SOURCE_DIR WORK_DIR
//
// Exit code 0 when every step passed, 1 on a failure, 77 when chromium cannot start here.
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.error('puppeteer-core is not installed in tests/browser: run scripts/setup');
  process.exit(1);
}

const [tavro, sourceDir, workDir] = process.argv.slice(2);
const SKIP = 77;

function chromiumPath() {
  for (const candidate of [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (candidate && fs.existsSync(candidate)) return fs.realpathSync(candidate);
  }
  return null;
}

function startServer(project) {
  return new Promise((resolve, reject) => {
    const server = spawn(tavro, ['serve', project, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)/);
      if (m) resolve({ server, url: m[0], port: Number(m[1]), token: m[2] });
    });
    server.stderr.on('data', (d) => process.stderr.write(d));
    server.on('exit', (code) => reject(new Error(`tavro serve exited with ${code}: ${out}`)));
  });
}

function get(port, urlPath, headers = {}) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port, path: urlPath, headers }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, body }));
      })
      .on('error', reject);
  });
}

// A hash of the frame's pixels as the page drew them.
async function frameHash(page) {
  return page.evaluate(() => {
    const c = document.getElementById('frame');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 2166136261;
    for (let i = 0; i < d.length; i += 7) h = Math.imul(h ^ d[i], 16777619) >>> 0;
    return `${c.width}x${c.height}:${h}`;
  });
}

async function waitFullFrameAfter(page, count) {
  await page.waitForFunction(
    (n) => Number(document.body.dataset.frames) > n && document.body.dataset.frameQuality === 'full',
    { timeout: 20000 },
    count,
  );
}

const frames = (page) => page.evaluate(() => Number(document.body.dataset.frames || 0));
const param = (page, name) =>
  page.evaluate((n) => window.tavro.state.params.find((p) => p.ui_name === n), name);

async function main() {
  fs.mkdirSync(workDir, { recursive: true });
  const project = path.join(workDir, 'ring.json');
  fs.copyFileSync(path.join(sourceDir, 'examples', 'ring.json'), project);
  const shots = path.join(workDir, 'screenshots');
  fs.mkdirSync(shots, { recursive: true });

  const executablePath = chromiumPath();
  if (!executablePath) {
    console.log('SKIPPED: no chromium on this machine');
    return SKIP;
  }
  const { server, url, port } = await startServer(project);
  let browser;
  try {
    // A request without the token is refused, whatever it asks for.
    for (const p of ['/', '/api/state', '/app.js']) {
      const r = await get(port, p);
      assert.equal(r.status, 403, `${p} without the token`);
    }

    try {
      browser = await puppeteer.launch({
        executablePath,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
      });
    } catch (e) {
      console.log(`SKIPPED: chromium cannot start here: ${e.message.split('\n')[0]}`);
      return SKIP;
    }
    const page = await browser.newPage();
    await page.setViewport({ width: 1600, height: 950 });
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));

    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
    // The token left the address bar once the cookie held it.
    assert.equal(new URL(page.url()).search, '');
    await page.screenshot({ path: path.join(shots, '1_opened.png') });
    const opened = await frameHash(page);

    // "Repetitions": typed into its number box, the frame changes.
    let n = await frames(page);
    const reps = await page.$('#param-13 input[type=number]');
    await reps.click({ clickCount: 3 });
    await reps.type('24');
    await reps.press('Enter');
    await waitFullFrameAfter(page, n);
    assert.equal((await param(page, 'Repetitions')).value, 24);
    const afterReps = await frameHash(page);
    assert.notEqual(afterReps, opened, 'the frame after Repetitions changed');
    await page.screenshot({ path: path.join(shots, '2_repetitions.png') });

    // Dragging its slider shows draft frames on the way and a full one where it rests; the
    // slider stays the one under the mouse all along.
    const slider = await page.$('#param-13 input[type=range]');
    await slider.evaluate((e) => (e.dataset.marked = 'yes'));
    const track = await slider.boundingBox();
    const shownBefore = await page.evaluate(() => window.tavro.shownQualities.length);
    n = await frames(page);
    await page.mouse.move(track.x + 4, track.y + track.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) {
      await page.mouse.move(track.x + 4 + (track.width * 0.4 * i) / 8, track.y + track.height / 2);
      await new Promise((r) => setTimeout(r, 40));
    }
    await page.mouse.up();
    await waitFullFrameAfter(page, n);
    const qualities = await page.evaluate((b) => window.tavro.shownQualities.slice(b), shownBefore);
    assert.ok(qualities.includes('draft'), `draft frames while dragging: ${qualities}`);
    assert.equal(qualities[qualities.length - 1], 'full');
    assert.equal(await page.$eval('#param-13 input[type=range]', (e) => e.dataset.marked), 'yes');
    const dragged13 = (await param(page, 'Repetitions')).value;
    assert.ok(dragged13 > 24, `Repetitions dragged up to ${dragged13}`);
    assert.equal(await page.$eval('#param-13 input[type=number]', (e) => Number(e.value)), dragged13);

    // Back to 24 by typing, for the checks of the saved file.
    n = await frames(page);
    await reps.click({ clickCount: 3 });
    await reps.type('24');
    await reps.press('Enter');
    await waitFullFrameAfter(page, n);
    assert.equal((await param(page, 'Repetitions')).value, 24);

    // The middle point of "Opacity (TP)" dragged down in its editor: the curve is redrawn,
    // its value changes, and so does the frame.
    const { control, points } = await page.evaluate(() => {
      const s = window.tavro.state;
      const p = s.params.find((q) => q.ui_name === 'Opacity (TP)');
      return { control: s.panel.controls.find((c) => c.index === p.index), points: p.value.points };
    });
    const middle = points[1];
    const [x0, y0, x1, y1] = control.plot;
    const box = await (await page.$('#editors')).boundingBox();
    const at = (x, y) => [box.x + x0 + (x1 - x0) * x, box.y + y0 + (y1 - y0) * y];
    const panelsBefore = await page.evaluate(() => Number(document.body.dataset.panels));
    n = await frames(page);
    await page.mouse.move(...at(middle.x, middle.y));
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(...at(middle.x, middle.y - (0.6 * i) / 5));
    await page.mouse.up();
    await waitFullFrameAfter(page, n);
    await page.waitForFunction((b) => Number(document.body.dataset.panels) > b, {}, panelsBefore);
    const dragged = (await param(page, 'Opacity (TP)')).value.points;
    assert.ok(dragged[1].y < middle.y - 0.3, `the middle point moved down (y ${dragged[1].y})`);
    assert.notEqual(await frameHash(page), afterReps, 'the frame after the curve changed');
    await page.screenshot({ path: path.join(shots, '3_curve.png') });

    // "X & Y Separate" off: the module renames the X slider and greys out the Y one.
    const before = [await param(page, 'X Scale Random'), await param(page, 'Y Scale Random')];
    assert.deepEqual([before[0].name, before[1].enabled], ['X Scale Random', true]);
    await page.click('#group-15 > .row .twirl');
    await page.click('#group-18 > .row .twirl');
    await page.click('#param-19 input[type=checkbox]');
    await page.waitForFunction(() => document.querySelector('#param-20 .name').textContent === 'Scale Random');
    assert.ok(await page.$eval('#param-21', (e) => e.classList.contains('disabled')));
    assert.ok(await page.$eval('#param-21 input[type=number]', (e) => e.disabled));
    await page.screenshot({ path: path.join(shots, '4_separate_off.png') });

    // The path the instances follow and their centres from the frame plan, over the frame.
    await page.click('#show-path');
    await page.waitForFunction(() => document.body.dataset.centres === '24');
    assert.ok(await page.$eval('#overlay', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      return d.some((v, i) => i % 4 === 3 && v > 0);
    }), 'the path is drawn');

    // Scrubbing to another frame shows that frame.
    n = await frames(page);
    const frame0 = await frameHash(page);
    await page.$eval('#timeline', (t) => {
      t.value = '30';
      t.dispatchEvent(new Event('input'));
      t.dispatchEvent(new Event('change'));
    });
    // A frame 0 still on its way from the change before may arrive first.
    await page.waitForFunction(
      (c) => Number(document.body.dataset.frames) > c && document.body.dataset.shownFrame === '30' &&
        document.body.dataset.frameQuality === 'full',
      { timeout: 20000 },
      n,
    );
    assert.notEqual(await frameHash(page), frame0, 'frame 30 differs from frame 0');
    await page.screenshot({ path: path.join(shots, '5_frame30.png') });

    // Save, then the project as `tavro params` reads it holds every change.
    assert.equal(await page.evaluate(() => document.body.dataset.dirty), 'true');
    await page.click('#save');
    await page.waitForFunction(() => document.body.dataset.dirty === 'false');
    const saved = JSON.parse(execFileSync(tavro, ['params', project, '--json']));
    const value = (name) => saved.params.find((p) => p.name === name).value;
    assert.equal(value('Repetitions'), 24);
    assert.equal(value('X & Y Separate'), false);
    assert.ok(Math.abs(value('Opacity (TP)').points[1].y - dragged[1].y) < 1e-6);
    assert.equal(saved.params.find((p) => p.name === 'X Scale Random').panel_name, 'Scale Random');
    await page.screenshot({ path: path.join(shots, '6_saved.png') });

    assert.deepEqual(problems, [], 'no script errors in the page');
    console.log(`browser test passed; screenshots in ${shots}`);
    return 0;
  } finally {
    if (browser) await browser.close();
    server.kill('SIGTERM');
  }
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(`browser test failed: ${e.stack || e}`);
    process.exit(1);
  },
);
