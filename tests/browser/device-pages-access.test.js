// The device list, observer and summary pages and the message pages for a screen reader and a
// keyboard: axe finds nothing critical or serious (the title bar's listed contrast aside) in
// light and dark, at the desktop's and a phone's width, with the Stop question open; the names
// a screen reader reads are the words the page shows; Tab goes through the controls in the
// order the eye reads them.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPellidor, startWithBrowser, stopWithBrowser, newSession, fixedScenario, click, openSlot } = require('./support/pellidor');
const { assertAccessible } = require('./support/overview');

let server;
let browser;

before(async () => {
  ({ server, browser } = await startWithBrowser({ user: 'user', password: 'pw', serverEnv: { LC_ALL: 'C' }, scenario: 0 }));
});

after(() => stopWithBrowser({ server, browser }));

const screens = [
  { name: 'desktop', viewport: { width: 1024, height: 768 } },
  { name: 'phone', viewport: { width: 390, height: 844 } },
];

// axe on the page as it is, in either colour scheme.
async function checkBoth(page, what) {
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await assertAccessible(page, `${what}, ${colorScheme}`);
  }
}

const open = () => newSession(browser, server, { username: 'user', password: 'pw' });

for (const screen of screens) {
  test(`axe on every device page and message page, ${screen.name}`, async () => {
    const { context, page } = await open();
    await page.setViewportSize(screen.viewport);
    await checkBoth(page, 'device list');
    await click(page, '#IWbtnOpen'); // slot 1, running
    await checkBoth(page, 'observer, running');
    await page.click('#btnStop');
    await checkBoth(page, 'observer, the Stop question');
    await page.click('#iw-confirm-cancel');
    await click(page, '#btnSummary');
    await checkBoth(page, 'summary');
    await click(page, '#IWbtnClose');
    await click(page, '#IWbtnClose');
    await click(page, '#IWbtnExit');
    await checkBoth(page, 'session closed');
    await page.goto(server.url + 's/' + '0'.repeat(32) + '/');
    await checkBoth(page, 'session ended');
    await context.close();
  });
}

test('axe on the observer of a failed and of a paused experiment', async () => {
  const later = await startPellidor({ user: 'user', password: 'pw', scenario: 60 }); // slot 4 has failed
  try {
    const { context, page } = await newSession(browser, later, { username: 'user', password: 'pw' });
    await openSlot(page, 4);
    for (const screen of screens) {
      await page.setViewportSize(screen.viewport);
      await checkBoth(page, `observer, failed, ${screen.name}`);
    }
    await click(page, '#IWbtnClose');
    await openSlot(page, 1);
    await click(page, '#btnPause');
    for (const screen of screens) {
      await page.setViewportSize(screen.viewport);
      await checkBoth(page, `observer, paused, ${screen.name}`);
    }
    await context.close();
  } finally {
    await later.stop();
  }
});

test('a screen reader hears the words the pages show', async () => {
  const { context, page } = await open();
  const snapshot = async () => page.locator('body').ariaSnapshot();
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.match(await snapshot(), /heading "Select Kinetra Device" \[level=1\]/);
  assert.equal(await page.locator('main').count(), 1);
  await click(page, '#IWbtnOpen');
  const completed = (await page.textContent('#CompletedLabel1')).trim();
  assert.match(await snapshot(), new RegExp(`progressbar "${completed}"`));
  assert.match(await snapshot(), /heading "Web Experiment Observer" \[level=1\]/);
  await click(page, '#btnSummary');
  assert.match(await snapshot(), /textbox "Experiment Summary"/);
  await click(page, '#IWbtnClose');
  await click(page, '#IWbtnClose');
  await click(page, '#IWbtnExit');
  assert.match(await snapshot(), /heading "Session closed" \[level=1\]/);
  await context.close();
});

// The ids of the controls Tab reaches from the start of the page, one after the other.
async function tabOrder(page, steps) {
  const reached = [];
  for (let step = 0; step < steps; step++) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement.id));
  }
  return reached;
}

test('Tab reaches the controls in the order the eye reads them', async () => {
  const { context, page } = await open();
  assert.deepEqual(await tabOrder(page, 5), ['IWDevicebox1', 'IWbtnOpen', 'IWbtnRefresh', 'OverviewLink', 'IWbtnExit']);
  await click(page, '#IWbtnOpen');
  assert.deepEqual(await tabOrder(page, 5), ['btnPause', 'btnStop', 'btnSummary', 'OverviewLink', 'IWbtnClose']);
  await context.close();
});
