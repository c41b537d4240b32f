// The device pages and the overview as one product, at 1440x900 and on a phone at 390x844:
// the links between them both ways; every page readable on the phone without zooming or
// sideways scrolling; the observer's Stop asking first; a failed experiment's error on the
// observer page; and a Stop clicked after its session ended, which is not passed on.
// PELLIDOR_SCREENSHOTS=<folder> writes every page at both sizes into the folder (docs/ holds
// the README's); otherwise they go to the test's own folder and are thrown away.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const { startWithBrowser, stopWithBrowser, sql, click, openSlot } = require('./support/pellidor');

const credentials = { username: 'user', password: 'pw' };
const screens = {
  desktop: { viewport: { width: 1440, height: 900 } },
  phone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
};

let server;
let browser;
let shotFolder;

before(async () => {
  // An hour into the fixed scenario: slot 1 runs, slot 3 has completed, slot 4 has failed.
  ({ server, browser } = await startWithBrowser({ user: 'user', password: 'pw', scenario: 60 }));
  shotFolder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || path.join(server.dir, 'screenshots'));
  fs.mkdirSync(shotFolder, { recursive: true });
});

after(() => stopWithBrowser({ server, browser }));

async function session(screen) {
  const context = await browser.newContext({ ...screens[screen], httpCredentials: credentials });
  const page = await context.newPage();
  await page.goto(server.url);
  return { context, page };
}

const statusOf = (slot) => sql(server, `select status from xpstatus_tbl where deviceid = '${slot}'`);

// The smallest text on the page as it is drawn (its size times any zoom on the way, in the
// screen's CSS pixels), and whether the page is wider than the screen.
function reading(page) {
  return page.evaluate(() => {
    let smallest = Infinity;
    let where = '';
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!node.textContent.trim() || !element || element.closest('script, style, option')) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || getComputedStyle(element).visibility === 'hidden') continue;
      const size = parseFloat(getComputedStyle(element).fontSize) * element.currentCSSZoom;
      if (size < smallest) {
        smallest = size;
        where = (element.id ? '#' + element.id : element.tagName) + ' "' + node.textContent.trim().slice(0, 40) + '"';
      }
    }
    const root = document.documentElement;
    return { smallest, where, sideways: root.scrollWidth > root.clientWidth };
  });
}

// On the phone, the page's text size and width; the page's picture, unless another test takes
// it (the overview's).
async function look(page, screen, name, { picture = true } = {}) {
  if (screen === 'phone') {
    const { smallest, where, sideways } = await reading(page);
    assert.ok(smallest >= 12, `${name} on a phone: text of ${smallest.toFixed(1)} px at ${where}`);
    assert.equal(sideways, false, `${name} on a phone needs sideways scrolling`);
  }
  if (picture) await page.screenshot({ path: path.join(shotFolder, `${name}-${screen}.png`), fullPage: true });
}

for (const screen of Object.keys(screens)) {
  test(`every page on the ${screen}, with the links between the device pages and the overview`, async () => {
    const { context, page } = await session(screen);
    const link = page.locator('#OverviewLink');
    assert.equal(await link.getAttribute('href'), '/overview');
    assert.equal(await link.isVisible(), true);
    if (screen === 'desktop') {
      // The designed controls stay where they were designed: inside the panel at 48, 40 and
      // its 1-pixel border.
      const open = await page.locator('#IWbtnOpen').boundingBox();
      assert.deepEqual([open.x, open.y, open.width, open.height], [65, 313, 75, 25]);
    }
    await look(page, screen, 'device-list');

    await openSlot(page, 1);
    assert.equal(await page.locator('#OverviewLink').isVisible(), true);
    await look(page, screen, 'observer');
    await click(page, '#btnSummary');
    await look(page, screen, 'summary');
    await click(page, '#IWbtnClose');
    await click(page, '#IWbtnClose');
    await openSlot(page, 4);
    await look(page, screen, 'observer-failed');
    await click(page, '#IWbtnClose');

    // To the overview and back to a device list of a new session.
    await Promise.all([page.waitForURL('**/overview'), page.click('#OverviewLink')]);
    await page.locator('.card[data-slot="8"]').waitFor();
    await look(page, screen, 'overview', { picture: false });
    await Promise.all([page.waitForNavigation(), page.click('header a[href="/"]')]);
    assert.equal(await page.textContent('#IWRectangle1'), 'Select Kinetra Device');

    await click(page, '#IWbtnExit');
    assert.equal((await page.textContent('#message')).trim(), 'Quorvel Lab Web - Session Closed');
    assert.equal(await page.getAttribute('a:text("Log in again")', 'href'), '/');
    await look(page, screen, 'exit');
    await page.goBack(); // the page of the ended session, from the browser's history
    await page.waitForSelector('#message');
    assert.equal((await page.textContent('#message')).trim(), 'This session has ended or is not known.');
    await look(page, screen, 'session-ended');
    await context.close();
  });
}

test('a failed experiment shows its error text and a red bar on the observer page', async () => {
  const { context, page } = await session('desktop');
  await openSlot(page, 4);
  assert.equal(await page.textContent('#ActivityLabel1'), 'stopped');
  assert.equal(await page.isVisible('#ErrorTextLabel'), true);
  assert.equal(await page.textContent('#ErrorTextLabel'), 'The experiment ended in an error. Lamp intensity out of range');
  const bar = await page.$eval('#OverallBar1 .iw-progress-bar', (element) => getComputedStyle(element).backgroundColor);
  assert.equal(bar, 'rgb(255, 0, 0)');
  // A running experiment shows no error line and keeps its green bar.
  await click(page, '#IWbtnClose');
  await openSlot(page, 1);
  assert.equal(await page.isHidden('#ErrorTextLabel'), true);
  const green = await page.$eval('#OverallBar1 .iw-progress-bar', (element) => getComputedStyle(element).backgroundColor);
  assert.equal(green, 'rgb(124, 252, 0)');
  await context.close();
});

test('the observer\'s Stop asks first: Cancel writes nothing, the confirmation stops as before', async () => {
  for (const screen of Object.keys(screens)) {
    const { context, page } = await session(screen);
    await openSlot(page, 5);
    assert.equal(statusOf(5), 'running');

    await page.click('#btnStop');
    const dialog = page.locator('#iw-confirm');
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await page.textContent('#iw-confirm-title'), 'Stop the experiment?');
    const question = await page.textContent('#iw-confirm-text');
    assert.match(question, /"Biofilm formation assay" \(K5-0001\) on Kinetra Device 5/);
    assert.match(question, /cannot be undone/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'iw-confirm-cancel');
    if (screen === 'phone') await page.screenshot({ path: path.join(shotFolder, 'observer-stop-phone.png') });
    else await page.screenshot({ path: path.join(shotFolder, 'observer-stop-desktop.png') });

    // Enter on the focused Cancel, and Escape, both leave the experiment running.
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.click('#btnStop');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(statusOf(5), 'running');
    assert.equal(await page.textContent('#ActivityLabel1'), 'running');

    if (screen === 'phone') {
      // The last round stops it; the desktop's round only asked.
      await page.click('#btnStop');
      await click(page, '#iw-confirm-ok');
      assert.equal(await page.textContent('#ActivityLabel1'), 'stopped');
      assert.equal(statusOf(5), 'stopped');
    }
    await context.close();
  }
});

test('a Stop clicked after its session ended is not passed on, and the page says so', async () => {
  const { context, page } = await session('desktop');
  await page.clock.install(); // the observer's refresh must not find the ended session first
  await openSlot(page, 2);
  assert.equal(statusOf(2), 'running');

  // The user ends the session in another tab of the same browser.
  const other = await context.newPage();
  await other.goto(page.url());
  await click(other, '#IWbtnClose');
  await click(other, '#IWbtnExit');

  await page.click('#btnStop');
  await click(page, '#iw-confirm-ok');
  assert.equal((await page.textContent('#message')).trim(), 'This session has ended or is not known.');
  const notice = await page.textContent('.message-notice');
  assert.match(notice, /^Your "Stop" was not passed on: nothing was written/);
  assert.equal(await page.getAttribute('a:text("Log in again")', 'href'), '/');
  await page.screenshot({ path: path.join(shotFolder, 'stop-not-passed-on-desktop.png'), fullPage: true });
  assert.equal(statusOf(2), 'running');
  await context.close();
});
