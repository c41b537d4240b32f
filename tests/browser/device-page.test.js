// The device selection page in Chromium: the eight slots, Open enabled and disabled by the
// selected entry, and the 30-second refresh timer, run on the page's own clock so that the
// test need not wait 30 seconds.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startWithBrowser, stopWithBrowser, fixedScenario } = require('./support/pellidor');

let server;
let browser;

before(async () => {
  // The fixed scenario's opening rows: slots 1 to 6 run, 7 has no experiment, 8 is not available.
  ({ server, browser } = await startWithBrowser({ user: 'user', password: 'pw' }, (started) => fixedScenario(started, 0)));
});

after(() => stopWithBrowser({ server, browser }));

async function openDevicePage() {
  const context = await browser.newContext({ httpCredentials: { username: 'user', password: 'pw' } });
  const page = await context.newPage();
  await page.clock.install();
  await page.goto(server.url);
  return { context, page };
}

// Selecting an entry submits the page; the answer is the page again.
async function select(page, index) {
  await Promise.all([page.waitForNavigation(), page.selectOption('#IWDevicebox1', String(index))]);
}

test('selecting entries enables and disables Open', async () => {
  const { context, page } = await openDevicePage();
  const entries = await page.locator('#IWDevicebox1 option').allTextContents();
  assert.equal(entries.length, 8);
  assert.equal(entries[0], 'Kinetra Device 1 - K1-0001 - running - K1-0001 - running');
  assert.equal(entries[6], 'Kinetra Device 7 - No Experiment');
  assert.equal(entries[7], 'Kinetra Device 8 - not available');
  assert.equal(await page.locator('#IWDevicebox1').inputValue(), '0');
  const open = page.locator('#IWbtnOpen');
  assert.equal(await open.isEnabled(), true);

  await select(page, 7);
  assert.equal(await page.locator('#IWDevicebox1').inputValue(), '7');
  assert.equal(await open.isEnabled(), false);
  await select(page, 2);
  assert.equal(await open.isEnabled(), true);
  await select(page, 7);
  assert.equal(await open.isEnabled(), false);
  await select(page, 6);
  assert.equal(await open.isEnabled(), true);

  // Open shows the observer page of the selected slot.
  await Promise.all([page.waitForNavigation(), open.click()]);
  assert.equal(await page.textContent('#IWRectangle1'), 'Web Experiment Observer');
  assert.equal(await page.textContent('#ExperimentLabel1'), '[not defined]'); // slot 7 has no experiment
  await context.close();
});

test('the page carries an enabled 30-second timer that rebuilds the list', async () => {
  const { context, page } = await openDevicePage();
  assert.equal(await page.getAttribute('#IWTimer1', 'data-interval'), '30000');
  await select(page, 3); // a state of the page that the timer's submit must keep

  let navigated = false;
  page.once('framenavigated', () => { navigated = true; });
  await page.clock.runFor(29000);
  assert.equal(navigated, false);
  await Promise.all([page.waitForNavigation(), page.clock.runFor(1000)]);
  assert.equal(await page.locator('#IWDevicebox1 option').count(), 8);
  // The rebuilt list keeps the user's selection, so that Open opens the slot the user chose.
  assert.equal(await page.locator('#IWDevicebox1').inputValue(), '3');
  assert.equal(await page.locator('#IWbtnOpen').isEnabled(), true);
  await context.close();
});
