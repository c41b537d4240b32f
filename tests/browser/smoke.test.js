// Log in through HTTP Basic, see the main page, and end the session with Exit.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startWithBrowser, stopWithBrowser } = require('./support/pellidor');

let server;
let browser;

before(async () => {
  ({ server, browser } = await startWithBrowser({ user: 'ann', password: 'pw 1' }));
});

after(() => stopWithBrowser({ server, browser }));

test('without credentials the server answers with the Basic challenge', async () => {
  const context = await browser.newContext();
  const response = await context.request.get(server.url, { maxRedirects: 0 });
  assert.equal(response.status(), 401);
  assert.equal(response.headers()['www-authenticate'], 'Basic realm="Caldorin"');
  // A browser with nothing to answer the challenge with gets no page.
  const page = await context.newPage();
  await assert.rejects(page.goto(server.url), /ERR_INVALID_AUTH_CREDENTIALS/);
  await context.close();
});

test('a logged-in user sees the main page and Exit closes the session', async () => {
  const context = await browser.newContext({ httpCredentials: { username: 'ann', password: 'pw 1' } });
  const page = await context.newPage();
  const response = await page.goto(server.url);
  assert.equal(response.status(), 200);
  assert.match(page.url(), /\/s\/[0-9a-f]{32}\/$/);
  assert.equal(await page.title(), 'Quorvel Lab Web - Kinetra Edition');
  const exit = page.locator('#IWbtnExit');
  assert.equal(await exit.textContent(), 'Exit');
  assert.equal(await exit.getAttribute('title'), 'Ends the current Session');
  // The icon the browser shows beside the title.
  const icon = await context.request.get(new URL(await page.getAttribute('link[rel="icon"]', 'href'), page.url()).href);
  assert.equal(icon.status(), 200);
  assert.equal(icon.headers()['content-type'], 'image/png');

  await Promise.all([page.waitForNavigation(), exit.click()]);
  assert.equal((await page.textContent('#message')).trim(), 'Quorvel Lab Web - Session Closed');

  // The ended session's URL is not served again; "/" starts a new one.
  const sessionUrl = response.url();
  const again = await page.goto(sessionUrl);
  assert.equal(again.status(), 404);
  await context.close();
});
