// A wall screen in Chromium, set up as the README says: a viewer token made with
// PellidorSettings, and the overview opened at http://token:<token>@host:port/overview. The
// page's requests then carry no credentials in their URLs, which Chromium refuses to fetch; the
// browser sends the ones it logged in with. The screen shows the cards live, who is logged in,
// the detail's history and request trail, and no Pause or Stop it could use.
// PELLIDOR_SCREENSHOTS=<folder> keeps the screen's detail there; otherwise it goes to the
// server's scratch folder.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startWithBrowser, stopWithBrowser, addToken, sql } = require('./support/pellidor');
const { deadline, telling, waitForCard, waitForDetail } = require('./support/overview');

const watchOnly = 'Your login may only watch: Pause and Stop need an operator\'s or an administrator\'s login.';

let server;
let browser;

before(async () => {
  ({ server, browser } = await startWithBrowser({ settings: { PollSeconds: '1' }, scenario: 2 }));
});

after(() => stopWithBrowser({ server, browser }));

test('the README\'s wall screen: cards, the person, history and trail, and no usable Pause or Stop', async () => {
  const token = addToken(server, 'wall-3', 'viewer', ['--days', '365']);
  assert.match(token, /^plt_/);
  // Something for the trail and the history to show: a script's Pause of slot 1.
  const script = addToken(server, 'night-check', 'operator', ['--days', '30']);
  const paused = await fetch(server.url + 'api/v1/devices/1/pause', {
    method: 'POST', headers: { Authorization: 'Bearer ' + script, 'Content-Type': 'application/json' },
    body: JSON.stringify({ experimentId: 'K1-0001' }),
  });
  assert.equal(paused.status, 200, await paused.text());

  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('script: ' + error.message));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    // The refused Stop below, which the page asks for itself.
    if (message.text().startsWith('Failed to load resource') && message.text().includes('403')) return;
    problems.push(`console: ${message.text()} (${message.location().url})`);
  });
  page.on('dialog', (dialog) => { problems.push('window dialog: ' + dialog.message()); dialog.dismiss(); });
  try {
    await page.goto(`http://token:${token}@127.0.0.1:${server.port}/overview`);

    await page.locator('.card[data-slot="8"]').waitFor(deadline);
    assert.equal(await page.locator('.card').count(), 8);
    await telling(page, page.locator('#connection[data-mode="stream"]').waitFor(deadline), 'the stream');
    await page.locator('#person:not([hidden])').waitFor(deadline);
    // Made with PellidorSettings: the token acts for the machine's user who ran it.
    assert.match((await page.textContent('#person')).replace(/\s+/g, ' ').trim(),
      /^Logged in as PellidorSettings \(.+\) with the token wall-3 \(viewer\)$/);
    await waitForCard(page, 1, { state: 'paused' });
    // The stream goes on: a change of the lab shows without a reload.
    sql(server, "update xpstatus_tbl set progress = '61' where deviceid = '3';");
    await waitForCard(page, 3, { percent: '61%' });

    await page.locator('.card[data-slot="1"]').click();
    await waitForDetail(page, 1);
    await telling(page, page.locator('#history svg.chart').waitFor(deadline), 'the history chart', 1);
    await telling(page, page.locator('#trail .request').first().waitFor(deadline), 'the trail', 1);
    assert.match(await page.textContent('#trail'), /PauseK1-0001by PellidorSettings \(.+\) with the token night-check from 127\.0\.0\.1/);
    await page.locator('#summary .summary-text').waitFor(deadline);
    for (const action of ['pause', 'stop']) {
      assert.equal(await page.isDisabled(`#${action}-button`), true, action);
      assert.equal(await page.getAttribute(`#${action}-button`, 'aria-describedby'), 'actions-reason', action);
    }
    // The role's reason once, for both.
    assert.equal((await page.textContent('#actions-reason')).trim(), watchOnly);
    const folder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || server.dir);
    await page.screenshot({ path: path.join(folder, 'wall-screen-detail.png') });

    // A Stop the screen's page sends anyway is refused: it writes nothing.
    const status = () => sql(server, "select status from xpstatus_tbl where deviceid = '6';");
    assert.equal(status(), 'running');
    const refused = await page.evaluate(() => fetch(location.origin + '/api/v1/devices/6/stop', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ experimentId: 'K6-0001' }),
    }).then((answer) => answer.status));
    assert.equal(refused, 403);
    assert.equal(status(), 'running');
  } finally {
    await context.close();
  }
  assert.deepEqual(problems, []);
});
