// The framework's page script in Chromium, on the framework's own test pages: timers that
// submit only while enabled, errors shown as an alert, a page locked while a submit is under
// way, and list changes that submit the selection.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startTestPageServer, launchBrowser } = require('./support/pellidor');

let server;
let browser;

before(async () => {
  server = await startTestPageServer();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

async function openPage() {
  const context = await browser.newContext({ httpCredentials: { username: 'user', password: 'secret' } });
  const page = await context.newPage();
  await page.goto(server.url);
  return { context, page };
}

test('an enabled timer submits its event; once disabled it sends nothing', async () => {
  const { context, page } = await openPage();
  await page.waitForFunction(() => document.getElementById('lblTicks')?.textContent === '2');
  assert.equal(await page.locator('#tmrTick').getAttribute('data-interval'), null);
  await page.waitForTimeout(800); // four intervals: nothing more may arrive
  assert.equal(await page.textContent('#lblTicks'), '2');
  await context.close();
});

test('an error in a handler comes back as an alert with its message', async () => {
  const { context, page } = await openPage();
  await page.waitForFunction(() => document.getElementById('lblTicks')?.textContent === '2');
  const dialog = new Promise((resolve) => page.once('dialog', async (d) => {
    resolve({ type: d.type(), message: d.message() });
    await d.accept();
  }));
  await page.click('#btnFail');
  assert.deepEqual(await dialog, { type: 'alert', message: 'It broke: <b>"quoted"</b>' });
  await context.close();
});

test('the page takes no input while a submit is under way', async () => {
  const { context, page } = await openPage();
  // The label is parsed before the deferred page script runs: wait for the script to have
  // wired the buttons and unlocked the page, since this click bypasses Playwright's wait.
  await page.waitForFunction(() => document.getElementById('lblTicks')?.textContent === '2'
    && !document.body.classList.contains('iw-locked'));
  // Clicked from the page itself, so the state is read before the answer can arrive.
  const locked = await page.evaluate(() => {
    document.getElementById('btnSlow').click();
    return [document.getElementById('btnFail').disabled, document.body.classList.contains('iw-locked')];
  });
  assert.deepEqual(locked, [true, true]);
  await page.waitForFunction(() => document.getElementById('lblTicks')?.textContent === 'slow done');
  assert.equal(await page.locator('#btnFail').isEnabled(), true);
  await context.close();
});

test('a list change submits the new selection', async () => {
  const { context, page } = await openPage();
  await page.waitForFunction(() => document.getElementById('lblTicks')?.textContent === '2');
  await page.selectOption('#lstPick', '1');
  await page.waitForFunction(() => document.getElementById('lblTicks')?.textContent === 'picked b');
  assert.equal(await page.locator('#lstPick').inputValue(), '1');
  await context.close();
});
