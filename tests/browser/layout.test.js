// Every page as Chromium lays it out: the pages place their controls at fixed positions made
// for Arial's widths, so a text that does not fit its box, or two controls that run into each
// other, means the browser drew a font of other widths. The server's own face behind "Arial"
// must be the one in use. The walk also takes the README's pictures of the device list and
// the observer page (into $PELLIDOR_SCREENSHOTS, else <build>/screenshots).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithBrowser, stopWithBrowser, newSession: openSession, fixedScenario, buildDir } = require('./support/pellidor');

const screenshotDir = process.env.PELLIDOR_SCREENSHOTS || path.join(buildDir, 'screenshots');

let server;
let browser;

before(async () => {
  // Dates in the C locale, so that the pictures are the same wherever they are taken.
  ({ server, browser } = await startWithBrowser({ user: 'user', password: 'pw', serverEnv: { LC_ALL: 'C' } },
    (started) => fixedScenario(started, 0)));
});

after(() => stopWithBrowser({ server, browser }));

// Runs in the page. Every shown control whose text needs more room than its box has, and every
// two controls whose boxes overlap without one lying wholly inside the other (the background,
// a panel or a frame and what it holds): the designs overlap controls only that way. Lists
// and multi-line texts scroll by design and pictures scale, so only their boxes count.
function layoutFaults() {
  const shown = (element) => !element.closest('[hidden]') && element.getClientRects().length > 0;
  const controls = [...document.querySelectorAll('#iw-form .iw')].filter(shown);
  const faults = [];
  for (const element of controls) {
    if (['SELECT', 'TEXTAREA', 'IMG'].includes(element.tagName)) continue;
    if (element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight) {
      faults.push(`${element.id} "${element.textContent.trim()}" needs ${element.scrollWidth} x ` +
        `${element.scrollHeight} px in a box of ${element.clientWidth} x ${element.clientHeight}`);
    }
  }
  const boxes = controls.map((element) => ({ id: element.id, box: element.getBoundingClientRect() }));
  const epsilon = 0.01;
  const inside = (a, b) => a.left >= b.left - epsilon && a.top >= b.top - epsilon &&
    a.right <= b.right + epsilon && a.bottom <= b.bottom + epsilon;
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i].box;
      const b = boxes[j].box;
      const width = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const height = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (width > epsilon && height > epsilon && !inside(a, b) && !inside(b, a)) {
        faults.push(`${boxes[i].id} and ${boxes[j].id} overlap by ${width.toFixed(1)} x ${height.toFixed(1)} px`);
      }
    }
  }
  return faults;
}

// The faces the page has loaded, as "family weight".
function loadedFaces() {
  return document.fonts.ready.then((fonts) =>
    [...fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family} ${face.weight}`));
}

async function checkLayout(page, where) {
  const faults = await page.evaluate(layoutFaults);
  assert.deepEqual(faults, [], `${where} (${page.url()})`);
  const faces = await page.evaluate(loadedFaces);
  assert.ok(faces.includes('Arial 400'), `${where}: the server's face behind Arial is not in use: ${faces}`);
}

async function click(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

// At the page's design size, the whole page.
async function screenshot(page, name, width, height) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.setViewportSize({ width, height });
  await page.screenshot({ path: path.join(screenshotDir, name) });
}

const newSession = () => openSession(browser, server, { username: 'user', password: 'pw' });

// The device list, then each slot's observer page (and the summary where there is one), as a
// user opens them one after the other.
async function walkEveryPage(page, when) {
  await checkLayout(page, `device list, ${when}`);
  const entries = await page.locator('#IWDevicebox1 option').allTextContents();
  for (let index = 0; index < entries.length; index++) {
    await Promise.all([page.waitForNavigation(), page.selectOption('#IWDevicebox1', String(index))]);
    if (!(await page.locator('#IWbtnOpen').isEnabled())) continue; // "not available"
    await click(page, '#IWbtnOpen');
    await checkLayout(page, `observer page of slot ${index + 1}, ${when}`);
    assert.equal(await page.locator('#IWbtnClose').isVisible(), true);
    if (await page.locator('#btnSummary').isEnabled()) {
      await click(page, '#btnSummary');
      await checkLayout(page, `summary of slot ${index + 1}, ${when}`);
      await click(page, '#IWbtnClose');
    }
    await click(page, '#IWbtnClose');
  }
}

test('every page at its opening rows: texts fit their boxes and controls keep apart', async () => {
  const { context, page } = await newSession();
  await screenshot(page, 'device-list.png', 575, 488);
  await click(page, '#IWbtnOpen'); // slot 1, selected at first
  await screenshot(page, 'observer.png', 754, 727);
  await click(page, '#IWbtnClose');
  await walkEveryPage(page, 'opening rows');
  await context.close();
});

test('every page once experiments have ended, failed and been stopped', async () => {
  // An hour on: slots 3 and 6 have ended and slot 4 has failed; slot 1 is stopped by hand.
  fixedScenario(server, 60);
  const { context, page } = await newSession();
  await click(page, '#IWbtnOpen');
  await page.click('#btnStop'); // the browser asks first
  await click(page, '#iw-confirm-ok');
  await click(page, '#IWbtnClose');
  await walkEveryPage(page, 'later rows');
  await context.close();
});
