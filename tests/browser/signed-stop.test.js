// Pause and Stop in Chromium with RequireReason and SignStop on: the overview's and the observer
// page's questions ask for the reason and, for a Stop, the password; a Stop without a reason or
// with a wrong password is refused in the server's words, writes nothing and stands in the
// trail; the right password signs it, and the trail holds the signer, the time and the meaning.
// The questions are looked at by axe and in pictures (phone and desktop) in the server's
// scratch folder, or in PELLIDOR_SCREENSHOTS.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startPellidor, launchBrowser, newSession, sql, click, openSlot } = require('./support/pellidor');
const {
  screens, deadline, openOverview, telling, waitForCard, openDetail, closeWithEscape, assertAccessible,
} = require('./support/overview');

const databaseStatus = (server, slot) => sql(server, `select status from xpstatus_tbl where deviceid = '${slot}';`);

async function trailOf(server, slot) {
  const answer = await fetch(`${server.url}api/v1/devices/${slot}/trail`,
    { headers: { Authorization: 'Basic ' + Buffer.from('user:quillmax').toString('base64') } });
  return (await answer.json()).requests;
}

describe('Pause and Stop by the lab\'s rules', () => {
  let browser;
  let server;

  before(async () => {
    browser = await launchBrowser();
    server = await startPellidor({
      settings: { PollSeconds: '1', RequireReason: 'on', SignStop: 'on' }, scenario: 2, serverEnv: { LC_ALL: 'C' },
    });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  test('the overview asks for a reason and the password, refuses without them and signs with them', async () => {
    const session = await openOverview(browser, server, screens[0].viewport);
    const { page } = session;
    try {
      await openDetail(page, 1);
      await page.click('#stop-button');
      await telling(page, page.locator('#confirm').waitFor({ state: 'visible' }), 'the Stop confirmation', 1);
      assert.equal(await page.isVisible('#confirm-reason'), true);
      assert.equal(await page.isVisible('#confirm-password'), true);
      assert.equal(await page.getAttribute('#confirm-password', 'type'), 'password');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-reason');
      await assertAccessible(page, 'the Stop confirmation with its fields');
      const folder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || server.dir);
      await page.screenshot({ path: path.join(folder, 'overview-signed-stop-phone.png') });

      await page.click('#confirm-stop');
      await waitForCard(page, 1, { message: ['error', 'Stop not passed on: Give a reason for the request'] });
      assert.equal(databaseStatus(server, 1), 'running');

      await page.click('#stop-button');
      assert.equal(await page.inputValue('#confirm-reason'), '', 'each question starts empty');
      await page.fill('#confirm-reason', 'Plate contaminated');
      await page.fill('#confirm-password', 'not-the-password');
      await page.click('#confirm-stop');
      await waitForCard(page, 1, { message: ['error', 'Stop not passed on: The Stop was not signed: the password is wrong.'] });
      assert.equal(databaseStatus(server, 1), 'running');

      await page.click('#stop-button');
      await page.fill('#confirm-reason', 'Plate contaminated');
      await page.fill('#confirm-password', 'quillmax');
      await page.click('#confirm-stop');
      await waitForCard(page, 1, { message: ['ok', 'Stop passed on to the instrument at '] });
      assert.equal(databaseStatus(server, 1), 'stopped');

      const requests = await trailOf(server, 1);
      const [signed, wrong, none] = requests;
      assert.equal(signed.passedOn, true);
      assert.equal(signed.reason, 'Plate contaminated');
      assert.equal(signed.signature.signer, 'the settings login user');
      assert.equal(signed.signature.meaning, 'Stop of experiment K1-0001 approved');
      assert.ok(Date.parse(signed.signature.at) <= Date.parse(signed.at));
      assert.equal(wrong.passedOn, false);
      assert.match(wrong.result, /the password is wrong/);
      assert.equal(wrong.signature, undefined);
      assert.match(none.result, /Give a reason/);

      // A Pause asks for its reason only.
      await closeWithEscape(page, 1);
      await openDetail(page, 5);
      await page.click('#pause-button');
      await telling(page, page.locator('#confirm').waitFor({ state: 'visible' }), 'the Pause question', 5);
      assert.equal(await page.textContent('#confirm-title'), 'Pause the experiment?');
      assert.equal(await page.isVisible('#confirm-password'), false);
      await page.fill('#confirm-reason', 'Reader door open');
      await page.click('#confirm-stop');
      await waitForCard(page, 5, { message: ['ok', 'Pause passed on to the instrument at '] });
      assert.equal((await trailOf(server, 5))[0].reason, 'Reader door open');
      assert.deepEqual(session.problems, []);
    } finally {
      await session.context.close();
    }
  });

  test('the observer page\'s Stop question asks for them and the click carries them', async () => {
    // The phone's question is only looked at; the desktop's then stops the experiment.
    for (const screen of [screens[0], { name: 'desktop', viewport: { width: 1280, height: 900 } }]) {
      const { context, page } = await newSession(browser, server, { username: 'user', password: 'quillmax' });
      try {
        await page.setViewportSize(screen.viewport);
        await openSlot(page, 6);
        await page.click('#btnStop');
        await page.locator('#iw-confirm').waitFor({ state: 'visible' });
        assert.equal(await page.evaluate(() => document.activeElement.id), 'iw-confirm-reason');
        await assertAccessible(page, `the observer's Stop question, ${screen.name}`);
        const folder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || server.dir);
        await page.screenshot({ path: path.join(folder, `observer-signed-stop-${screen.name}.png`) });
        if (screen.name !== 'desktop') {
          await page.click('#iw-confirm-cancel');
          continue;
        }
        await page.fill('#iw-confirm-reason', 'Wrong plate');
        await page.fill('#iw-confirm-password', 'wrong');
        const alert = new Promise((resolve) => page.once('dialog', (dialog) => { resolve(dialog.message()); dialog.dismiss(); }));
        await click(page, '#iw-confirm-ok');
        assert.match(await alert, /^The Stop was not signed: the password is wrong\./);
        assert.equal(databaseStatus(server, 6), 'running');

        await page.click('#btnStop');
        await page.fill('#iw-confirm-reason', 'Wrong plate');
        await page.fill('#iw-confirm-password', 'quillmax');
        await click(page, '#iw-confirm-ok');
        await telling(page, page.waitForFunction(() => document.getElementById('ActivityLabel1').textContent === 'stopped',
          null, deadline), 'the observer page stopped', 6);
        assert.equal(databaseStatus(server, 6), 'stopped');
        const [signed] = await trailOf(server, 6);
        assert.equal(signed.source, 'page');
        assert.equal(signed.reason, 'Wrong plate');
        assert.equal(signed.signature.meaning, 'Stop of experiment K6-0001 approved');
      } finally {
        await context.close();
      }
    }
  });
});
