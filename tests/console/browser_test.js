// The console page in a real browser: Debian's chromium, driven by
// puppeteer-core, opens the page of a campsim that the driver (orxpoll)
// is polling, and checks what an engineer relies on: the stations and
// live values appear, a word typed in is what orxpoll reads, a word the
// driver writes shows within a second, a fault switched on makes the next
// read fail and switching it off heals it, the log shows the driver's
// frames and pauses without losing them, a bad value shows an error and
// changes nothing. Saves a screenshot. Run by browser_run_test.cpp:
//
//   node browser_test.js CAMPSIM ORXPOLL ADDRESS1 ADDRESS2 SCREENSHOT
//
// The browser is CHROMIUM when set, else chromium on PATH; no browser is
// ever downloaded.
'use strict';

const { spawn, execFile } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [campsimPath, orxpollPath, address1, address2, shotPath] = process.argv.slice(2);
const stations = ['--station', `01=${address1}`, '--station', `02=${address2}`];
let passed = 0;
let failed = 0;

function check(what, ok, detail) {
  if (ok) {
    passed++;
    console.log(`ok     ${what}`);
  } else {
    failed++;
    console.log(`FAILED ${what}${detail !== undefined ? ': ' + detail : ''}`);
  }
}

function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (scripts/install-deps installs it; CHROMIUM=PATH names another)');
}

// orxpoll through the driver: its exit status and both streams.
function orxpoll(...args) {
  return new Promise((resolve) => {
    execFile(orxpollPath, [...args, ...stations, '--timeout', '300'], { timeout: 20000 }, (error, stdout, stderr) => {
      resolve({ status: error ? (error.code ?? -1) : 0, out: stdout, err: stderr });
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(condition, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await condition()) return true;
    await sleep(50);
  }
  return false;
}

// campsim with its console on a free port; resolves with the page's address.
function startCampsim() {
  const child = spawn(campsimPath, [...stations, '--console', `${address1}:0`, '--animate', '01V3:counter',
    '--tick', '200', '--duration', '120'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /console on (http:\/\/\S+)/.exec(out);
      if (found) resolve({ child, url: found[1] });
    });
    child.on('exit', (code) => reject(new Error(`campsim ended (${code}) before its console: ${out}`)));
  });
}

async function main() {
  const { child: campsim, url } = await startCampsim();
  // The driver polls both stations all along, as a SCADA host would.
  const poller = spawn(orxpollPath, ['poll', '01V00020', '02V00001', '--interval', '250', ...stations],
    { stdio: 'ignore' });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'console-browser-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic', `--user-data-dir=${profile}`,
    '--window-size=1400,1200'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: browserPath(), headless: true, args,
    defaultViewport: { width: 1400, height: 1200 } });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(url, { waitUntil: 'load' });
    const text = (selector) => page.$eval(selector, (e) => e.textContent).catch(() => '');
    const cell = (station, column) => text(`#stations tr[data-station="${station}"] td:nth-child(${column})`);
    const hexOf = (element) => text(`#memory tr[data-element="${element}"] td:nth-child(2)`);

    // Stations and their live figures.
    check('both stations listed', await waitFor(async () => (await cell('02', 2)) === address2, 5000));
    check('the driver shows as a host and its requests count',
      await waitFor(async () => (await cell('01', 3)).startsWith('127.') && Number(await cell('01', 4)) > 0, 5000),
      await cell('01', 3));
    check('the page is live', await waitFor(async () => (await text('#link')) === 'live', 3000));
    const first = await hexOf(3);
    check('a live value changes in the table', await waitFor(async () => (await hexOf(3)) !== first, 3000), first);

    // A word typed into the page is what the driver reads.
    const input = '#memory input[data-element="10"]';
    await page.click(input, { clickCount: 3 });
    await page.type(input, '4321');
    await page.keyboard.press('Enter');
    check('typed word shown', await waitFor(async () => (await hexOf(10)) === '0x10E1', 2000), await hexOf(10));
    let read = await orxpoll('read', '01V00010');
    check('orxpoll reads the typed word', read.status === 0 && /= 4321\b/.test(read.out), read.out + read.err);

    // A bit clicked, then read by the driver.
    await page.click('#memory tr[data-element="12"] button.bit[data-bit="0"]');
    check('clicked bit shown', await waitFor(async () => (await hexOf(12)) === '0x0001', 2000), await hexOf(12));
    read = await orxpoll('read', '01V00012');
    check('orxpoll reads the clicked bit', read.status === 0 && /= 1\b/.test(read.out), read.out + read.err);

    // A word the driver writes appears within a second.
    const written = await orxpoll('write', '01V00011', '0x2222');
    const since = Date.now();
    const shown = await waitFor(async () => (await hexOf(11)) === '0x2222', 3000);
    check('a word the driver writes appears within a second', written.status === 0 && shown && Date.now() - since <= 1000,
      `${Date.now() - since} ms`);

    // A fault switched on in the page: the next read fails with its cause
    // (the module's error code), and switching it off heals it.
    await page.select('#fault-station', '01');
    await page.select('#fault-kind', 'error');
    await page.type('#fault-value', '0042');
    await page.click('#fault-on');
    check('fault shown on the station',
      await waitFor(async () => (await cell('01', 6)).includes('error=0042'), 2000), await cell('01', 6));
    read = await orxpoll('read', '01V00010');
    check('orxpoll read fails with the module error (refused: exit 1, code 0042)',
      read.status === 1 && /0042/.test(read.err + read.out), `${read.status} ${read.err}`);
    check('the log shows the fault acting',
      await waitFor(async () => (await text('#log tbody')).includes('fault error'), 2000));
    await page.click('#fault-off');
    check('fault gone from the station', await waitFor(async () => (await cell('01', 6)) === 'none', 2000));
    read = await orxpoll('read', '01V00010');
    check('orxpoll reads again once the fault is off', read.status === 0 && /= 4321\b/.test(read.out),
      read.out + read.err);

    // The driver's frames in the log, filtered by station and direction.
    await page.select('#log-station', '01');
    await page.select('#log-dir', 'recv');
    check('the log shows the driver\'s read request',
      await waitFor(async () => (await text('#log tbody')).includes('read V00010 count 1, sum ok'), 2000));
    const others = await page.$$eval('#log tbody tr', (rows) => rows.filter((r) => r.dataset.station !== '01' ||
      r.dataset.dir !== 'recv').length);
    check('the filter leaves only station 01\'s received frames', others === 0, others);

    // Paused: nothing moves on screen, nothing is lost.
    await page.select('#log-dir', '');
    await page.click('#log-pause');
    const before = await text('#log tbody');
    await sleep(1200);
    check('a paused log stands still', (await text('#log tbody')) === before);
    check('a paused log holds what arrives', /paused, [1-9]\d* new entries held/.test(await text('#log-held')),
      await text('#log-held'));
    await page.click('#log-pause');
    check('resumed, the held entries show', (await text('#log tbody')) !== before);

    // A bad value: an error shown, nothing changed.
    await page.click(input, { clickCount: 3 });
    await page.type(input, '12x');
    await page.keyboard.press('Enter');
    check('a bad value shows an error',
      await waitFor(async () => /is not a word/.test(await text('#memory-error')), 2000), await text('#memory-error'));
    read = await orxpoll('read', '01V00010');
    check('the bad value changed nothing', read.status === 0 && /= 4321\b/.test(read.out), read.out + read.err);
    check('no script error on the page', pageErrors.length === 0, pageErrors.join('; '));

    await page.select('#log-station', '');
    await sleep(600);
    await page.screenshot({ path: shotPath, fullPage: true });
    console.log(`screenshot: ${shotPath}`);
  } finally {
    await browser.close();
    poller.kill();
    campsim.kill('SIGTERM');
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
  console.log(`FAILED ${error.stack || error}`);
  process.exit(1);
});
