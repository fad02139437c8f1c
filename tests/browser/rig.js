// What the browser tests of `tavro serve` share: Debian's chromium found and launched
// headless, `tavro serve` started on a free port with its address and token read from what
// it prints, pages that record their script errors, named steps that leave a screenshot when
// they fail and fail on any script error in the page, and reading the page's own state.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.error('puppeteer-core is not installed in tests/browser: run scripts/setup');
  process.exit(1);
}

// The exit code by which CTest counts a test as skipped.
const SKIP = 77;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// $CHROMIUM, else chromium or chromium-browser on PATH: a user's browser may be anywhere.
function chromiumPath() {
  for (const candidate of [process.env.CHROMIUM, 'chromium', 'chromium-browser']) {
    if (!candidate) continue;
    if (path.isAbsolute(candidate)) {
      if (fs.existsSync(candidate)) return fs.realpathSync(candidate);
      continue;
    }
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      const full = path.join(dir, candidate);
      if (dir && fs.existsSync(full)) return fs.realpathSync(full);
    }
  }
  return null;
}

// The chromium found; null, said as the reason of a skip, when there is none.
function findChromium() {
  const found = chromiumPath();
  if (!found) console.log('SKIPPED: no chromium on this machine');
  return found;
}

// Chromium headless; null, said as the reason of a skip, when it cannot start here.
async function launch(executablePath) {
  try {
    return await puppeteer.launch({
      executablePath,
      headless: true,
      // Chromium's sandbox cannot start as root; anyone else keeps it.
      args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-dev-shm-usage'],
    });
  } catch (e) {
    console.log(`SKIPPED: chromium cannot start here: ${e.message.split('\n')[0]}`);
    return null;
  }
}

// The test's folder with the ring example copied in as ring.json, and an empty folder for
// its screenshots.
function workFolder(sourceDir, workDir) {
  fs.mkdirSync(workDir, { recursive: true });
  const project = path.join(workDir, 'ring.json');
  fs.copyFileSync(path.join(sourceDir, 'examples', 'ring.json'), project);
  const shots = path.join(workDir, 'screenshots');
  fs.rmSync(shots, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });
  return { project, shots };
}

// `tavro serve project` on a port of its own choosing: the process, the page's address with
// the token, and the port and token apart. Rejects when the server ends before it prints them.
function startServer(tavro, project, extra = []) {
  return new Promise((resolve, reject) => {
    const server = spawn(tavro, ['serve', project, '--port', '0', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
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

// A page of the size the screenshots are checked at, whose script errors go to problems.
async function newPage(browser, problems) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1600, height: 950 });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  return page;
}

// The page at url, once it says it is ready.
async function load(page, url) {
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
}

// step(name, body, always): runs body as the step called name, then fails it on any script
// error in the page since the step before. A failed step leaves a screenshot of the page
// (currentPage(), when there is one yet) in shots, and its error says the step, the line of
// the test it failed on, the status line and the screenshot. With words in only, the steps
// whose names contain none of them are passed over, unless always.
function stepper({ shots, currentPage, problems, only = [] }) {
  const script = path.basename(process.argv[1] || '');
  return async function step(name, body, always = false) {
    if (!always && only.length > 0 && !only.some((w) => name.includes(w))) return;
    try {
      await body();
      if (currentPage()) await sleep(30); // an error thrown by the step's last answer lands here
      assert.deepEqual(problems.splice(0), [], 'no script errors in the page');
    } catch (e) {
      const page = currentPage();
      const shot = path.join(shots, `FAILED-${name.replace(/[^a-z0-9]+/gi, '_')}.png`);
      let status = '';
      if (page) {
        await page.screenshot({ path: shot }).catch(() => {});
        status = await page.$eval('#status', (s) => s.textContent).catch(() => '');
      }
      const where = (e.stack || '').split('\n').find((l) => l.includes(script)) || '';
      e.message = `step "${name}": ${e.message}\n  ${where.trim()}\n  status line: "${status}"\n  screenshot: ${shot}`;
      throw e;
    }
  };
}

// What the page shows and holds, as its tests read it.
const frames = (page) => page.evaluate(() => Number(document.body.dataset.frames || 0));
const param = (page, name) => page.evaluate((n) => window.tavro.state.params.find((p) => p.ui_name === n), name);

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

// Until a full-quality frame after the count-th one is shown.
async function waitFullFrameAfter(page, count) {
  await page.waitForFunction(
    (n) => Number(document.body.dataset.frames) > n && document.body.dataset.frameQuality === 'full',
    { timeout: 20000 },
    count,
  );
}

module.exports = {
  SKIP,
  sleep,
  findChromium,
  launch,
  workFolder,
  startServer,
  newPage,
  load,
  stepper,
  frames,
  param,
  frameHash,
  waitFullFrameAfter,
};
