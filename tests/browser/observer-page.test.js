// The observer and summary pages in Chromium, as a user clicks through them: a running
// experiment's values, Pause, Stop and the wait before "stopped", the summary, Close, Close and
// Exit; a secure experiment; a Stop confirmed after the slot took up another experiment; and
// the alert of a pause that meets a locked database.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { startWithBrowser, stopWithBrowser, newSession: openSession, labsimPath, fixedScenario, click, openSlot, sql } = require('./support/pellidor');

let server;
let browser;

before(async () => {
  // The fixed scenario's opening rows, which nothing changes afterwards but the pages.
  ({ server, browser } = await startWithBrowser({ user: 'user', password: 'pw' }, (started) => fixedScenario(started, 0)));
});

after(() => stopWithBrowser({ server, browser }));

const newSession = () => openSession(browser, server, { username: 'user', password: 'pw' });

const text = (page, id) => page.textContent('#' + id);
const enabled = (page, id) => page.locator('#' + id).isEnabled();

test('follow, pause, stop and read the summary of a running experiment', async () => {
  const { context, page } = await newSession();
  await openSlot(page, 1);

  assert.equal(await text(page, 'ExperimentLabel1'), 'K1-0001');
  assert.equal(await text(page, 'NameEdit1'), 'Growth curve E. coli K-12');
  assert.equal(await page.getAttribute('#NameEdit1', 'title'), 'Growth curve E. coli K-12');
  assert.equal(await text(page, 'ActivityLabel1'), 'running');
  assert.equal(await text(page, 'MachineLabel1'), 'Measurement cycle');
  assert.equal(await text(page, 'CompletedLabel1'), '20% Completed');
  assert.equal(await page.getAttribute('#OverallBar1', 'aria-valuenow'), '20');
  assert.equal(await text(page, 'TimeLeftLabel1'), '01:20:00');
  assert.equal(await text(page, 'ActiveLabel1'), '00:20:00');
  assert.equal(await text(page, 'IntervalLabel1'), '10 min');
  assert.equal(await text(page, 'ShakeLabel1'), 'Linear');
  assert.equal(await text(page, 'VariationYesNoLabel1'), '-');
  assert.match(await text(page, 'StartedLabel1'), /\d/);
  assert.match(await text(page, 'CassetteLED1'), /^3\d\.\d$/);
  assert.match(await text(page, 'CoverLED1'), /^3\d\.\d$/);
  assert.equal(await page.isHidden('#KeyImage1'), true);
  assert.equal(await page.getAttribute('#IWTimer1', 'data-interval'), '10000');
  assert.equal(await enabled(page, 'btnPause'), true);
  assert.equal(await enabled(page, 'btnStop'), true);

  await click(page, '#btnPause');
  assert.equal(await text(page, 'ActivityLabel1'), 'paused');
  assert.equal(await enabled(page, 'btnPause'), false);
  assert.equal(await enabled(page, 'btnStop'), true);
  assert.equal(await page.getAttribute('#IWTimer1', 'data-interval'), '10000');

  // The stop's refresh finds the experiment stopped and shows it after its wait.
  await page.click('#btnStop'); // the browser asks first
  await click(page, '#iw-confirm-ok');
  assert.equal(await text(page, 'ActivityLabel1'), 'stopped');
  assert.equal(await enabled(page, 'btnPause'), false);
  assert.equal(await enabled(page, 'btnStop'), false);
  assert.equal(await page.getAttribute('#IWTimer1', 'data-interval'), null);

  await click(page, '#btnSummary');
  assert.equal(await text(page, 'IWRectangle1'), 'Experiment Summary');
  const lines = (await page.inputValue('#IWSummaryMemo1')).split('\n').filter((line) => line !== '');
  assert.deepEqual(lines.slice(0, 2), ['Experiment: Growth curve E. coli K-12', 'Identifier: K1-0001']);
  assert.equal(lines.length, 8);
  assert.equal(await page.getAttribute('#IWSummaryMemo1', 'readonly'), '');

  await click(page, '#IWbtnClose');
  assert.equal(await text(page, 'IWRectangle1'), 'Web Experiment Observer');
  assert.equal(await text(page, 'ActivityLabel1'), 'stopped');
  await click(page, '#IWbtnClose');
  assert.equal(await text(page, 'IWRectangle1'), 'Select Kinetra Device');
  await click(page, '#IWbtnExit');
  assert.equal((await page.textContent('#message')).trim(), 'Quorvel Lab Web - Session Closed');
  await context.close();
});

test('a secure experiment shows the padlock and withholds its summary', async () => {
  const { context, page } = await newSession();
  await openSlot(page, 2);
  assert.equal(await text(page, 'ExperimentLabel1'), 'K2-0001');
  assert.equal(await page.isVisible('#KeyImage1'), true);
  assert.equal(await page.getAttribute('#KeyImage1', 'title'), 'Secure Experiment');
  const padlockLoaded = await page.$eval('#KeyImage1', (image) => image.complete && image.naturalWidth === 16);
  assert.equal(padlockLoaded, true);
  assert.equal(await enabled(page, 'btnSummary'), false);
  await context.close();
});

test('a Stop confirmed after the slot took up another experiment writes nothing and says why', async () => {
  const { context, page } = await newSession();
  await openSlot(page, 3);
  assert.equal(await text(page, 'ExperimentLabel1'), 'K3-0001');
  await page.click('#btnStop'); // the browser asks first
  await page.locator('#iw-confirm').waitFor({ state: 'visible' });
  // While the question stands, the lab replaces the slot's experiment.
  sql(server, "update xpsetup_tbl set experimentid = 'K3-0002' where deviceid = '3';" +
    "update xpstatus_tbl set experimentid = 'K3-0002' where deviceid = '3';");
  const dialog = new Promise((resolve) => page.once('dialog', async (shown) => {
    const message = shown.message();
    await shown.accept();
    resolve(message);
  }));
  await page.click('#iw-confirm-ok');
  assert.equal(await dialog, 'Kinetra Device 3 now holds experiment K3-0002, not K3-0001; the request was not passed on.');
  assert.equal(sql(server, "select status from xpstatus_tbl where deviceid = '3';"), 'running');
  assert.equal(await text(page, 'ExperimentLabel1'), 'K3-0001');
  await context.close();
});

test('a pause that meets a locked database ends in an alert', async () => {
  const { context, page } = await newSession();
  await openSlot(page, 6);
  assert.equal(await enabled(page, 'btnPause'), true);

  const lock = spawn(labsimPath, ['lock', server.db, '--seconds', '15'], { env: server.env });
  await new Promise((resolve, reject) => {
    lock.stdout.on('data', (data) => { if (String(data).includes('locked')) resolve(); });
    lock.once('exit', () => reject(new Error('labsim lock ended early')));
  });
  try {
    const dialog = new Promise((resolve) => page.once('dialog', async (shown) => {
      const message = shown.message();
      await shown.accept();
      resolve(message);
    }));
    await page.click('#btnPause');
    // The lock stops the first read, whose compile failure carries the code alone.
    assert.match(await dialog, /^The database is busy; the request was not passed on\. Try again\.\nSQLITE_BUSY\[5\]: /);
  } finally {
    lock.kill('SIGTERM');
  }
  await context.close();
});
