// The people in Chromium: the server's own login adds a viewer on the admin page, and the
// viewer's overview says who is logged in and shows Pause and Stop disabled with the server's
// reason, and its password reset, Disable and Remove take effect at once; a token made on the admin page is shown once, works as a bearer token and stops
// at once when revoked; Log out lands on the logged-out page. The admin page is looked at on
// a desktop and on a phone, light and dark (no sideways scrolling, no script or CSP errors,
// nothing serious for axe).
// PELLIDOR_SCREENSHOTS=<folder> keeps the admin page and the overview's header there;
// otherwise they go to the server's scratch folder.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithBrowser, stopWithBrowser, addAccount } = require('./support/pellidor');
const { assertAccessible } = require('./support/overview');

// axe in dark and then light, as the page was.
async function assertAccessibleInBoth(page, what) {
  for (const colorScheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme });
    await assertAccessible(page, `${what}, ${colorScheme}`);
  }
}

const login = { username: 'user', password: 'quillmax' }; // the server's own: every right
const viewer = { username: 'vera', password: 'vera watches the plates' };
const operator = { username: 'olga', password: 'olga pauses the plates' };
const screens = {
  desktop: { viewport: { width: 1440, height: 900 } },
  phone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
};
const deadline = { timeout: 30000 };

let server;
let browser;
let shotFolder;
const sessions = [];

before(async () => {
  ({ server, browser } = await startWithBrowser({ settings: { PollSeconds: '1' }, scenario: 2 },
    (started) => addAccount(started, operator.username, 'operator', operator.password)));
  shotFolder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || path.join(server.dir, 'screenshots'));
  fs.mkdirSync(shotFolder, { recursive: true });
});

after(async () => {
  for (const session of sessions) await session.context.close();
  await stopWithBrowser({ server, browser });
  for (const session of sessions) assert.deepEqual(session.problems, [], session.name);
});

// A page in a new context logged in as credentials, collecting script errors, console errors
// (a CSP violation is one) and window dialogs, which these pages never use. A refused request
// the page handles itself (the API's answers, Log out's GET /logout) is left out, and so is
// the admin page refused to a viewer, which the test asks for.
async function open(credentials, where, screen = 'desktop') {
  const context = await browser.newContext({ ...screens[screen], httpCredentials: credentials });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('script: ' + error.message));
  page.on('console', (message) => {
    const { url } = message.location();
    if (message.type() !== 'error') return;
    if (message.text().startsWith('Failed to load resource') && /\/api\/v1\/|\/logout$|\/admin$/.test(url)) return;
    problems.push(`console: ${message.text()} (${url})`);
  });
  page.on('dialog', (dialog) => { problems.push('window dialog: ' + dialog.message()); dialog.dismiss(); });
  sessions.push({ name: `${credentials.username} on the ${screen}`, context, problems });
  await page.goto(server.url + where);
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shotFolder, `${name}.png`), fullPage: true });
}

async function sideways(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
}

const basicMe = (user, password) => fetch(server.url + 'api/v1/me',
  { headers: { Authorization: 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64') } });
const bearer = (token) => fetch(server.url + 'api/v1/devices', { headers: { Authorization: 'Bearer ' + token } });

test('the server\'s login adds a viewer on the admin page; the viewer\'s overview shows Pause and Stop disabled with the reason', async () => {
  const admin = await open(login, 'overview');
  await admin.locator('#person:not([hidden])').waitFor(deadline);
  assert.equal((await admin.textContent('#person')).replace(/\s+/g, ' ').trim(), 'Logged in as user (admin)');
  assert.equal(await admin.isVisible('#logout'), true);
  await admin.locator('.card[data-slot="8"]').waitFor(deadline);
  await admin.locator('header.product-head').screenshot({ path: path.join(shotFolder, 'overview-header-admin.png') });
  await Promise.all([admin.waitForURL('**/admin'), admin.click('#admin-link')]);

  await admin.fill('#add-account input[name="name"]', viewer.username);
  await admin.selectOption('#add-account select[name="role"]', 'viewer');
  await admin.fill('#add-account input[name="password"]', viewer.password);
  await admin.click('#add-account button[type="submit"]');
  const row = admin.locator('#accounts tr[data-name="vera"]');
  await row.waitFor(deadline);
  assert.equal(await row.locator('select').inputValue(), 'viewer');
  assert.equal((await row.locator('.state').textContent()).trim(), 'Active');
  await admin.locator('#trail td', { hasText: 'Account added' }).first().waitFor(deadline);
  assert.equal(await admin.isHidden('#failure'), true);
  assert.equal(await admin.isHidden('#directory'), true); // this server has no directory
  // The form is empty again: the password stays on no page.
  assert.equal(await admin.inputValue('#add-account input[name="password"]'), '');
  // A refusal of the server stands in the alert line.
  await admin.fill('#add-account input[name="name"]', viewer.username);
  await admin.fill('#add-account input[name="password"]', 'another long password');
  await admin.click('#add-account button[type="submit"]');
  await admin.locator('#failure:not([hidden])').waitFor(deadline);
  assert.match(await admin.textContent('#failure'), /vera/);
  assert.equal(await admin.getAttribute('#failure', 'role'), 'alert');
  await shot(admin, 'admin-desktop');
  await assertAccessible(admin, 'the admin page');

  const me = await (await basicMe(viewer.username, viewer.password)).json();
  assert.equal(me.operate.allowed, false);
  assert.ok(me.operate.reason);

  const watcher = await open(viewer, 'overview', 'phone');
  await watcher.locator('#person:not([hidden])').waitFor(deadline);
  assert.equal((await watcher.textContent('#person')).replace(/\s+/g, ' ').trim(), 'Logged in as vera (viewer)');
  assert.equal(await watcher.isHidden('#admin-link'), true);
  await watcher.locator('.card[data-slot="1"]').click();
  await watcher.locator('#detail[open]').waitFor(deadline);
  for (const action of ['pause', 'stop']) {
    assert.equal(await watcher.isDisabled(`#${action}-button`), true, action);
    assert.equal(await watcher.getAttribute(`#${action}-button`, 'aria-describedby'), 'actions-reason', action);
  }
  assert.equal((await watcher.textContent('#actions-reason')).trim(), me.operate.reason);
  await watcher.screenshot({ path: path.join(shotFolder, 'overview-viewer-detail-phone.png') });
  await watcher.keyboard.press('Escape');
  await watcher.locator('header.product-head').screenshot({ path: path.join(shotFolder, 'overview-header-viewer-phone.png') });
  assert.equal(await sideways(watcher), false);

  // The admin page is not for a viewer: a page that says so, in the product's look.
  const refused = await watcher.goto(server.url + 'admin');
  assert.equal(refused.status(), 403);
  assert.match(await watcher.textContent('#message'), /Only an administrator/);

  // Reset password (asked for in a dialog): the earlier one stops at once. Then Disable, and
  // Remove after its confirmation.
  await row.locator('button', { hasText: 'Reset password' }).click();
  await admin.locator('#password-dialog[open]').waitFor(deadline);
  assert.match(await admin.textContent('#password-title'), /vera/);
  await admin.fill('#new-password', 'vera has a new secret');
  await admin.screenshot({ path: path.join(shotFolder, 'admin-password-dialog.png') });
  await assertAccessibleInBoth(admin, 'the admin page, the password dialog');
  await admin.click('#password-save');
  await admin.locator('#password-dialog[open]').waitFor({ state: 'detached', ...deadline });
  await admin.locator('#trail td', { hasText: 'Password reset' }).first().waitFor(deadline);
  assert.equal((await basicMe(viewer.username, viewer.password)).status, 401);
  assert.equal((await basicMe(viewer.username, 'vera has a new secret')).status, 200);

  await row.locator('button', { hasText: 'Disable' }).click();
  await row.locator('.state', { hasText: 'Disabled' }).waitFor(deadline);
  assert.equal((await basicMe(viewer.username, 'vera has a new secret')).status, 401);
  await row.locator('button', { hasText: 'Remove' }).click();
  await admin.locator('#remove-dialog[open]').waitFor(deadline);
  assert.equal(await admin.evaluate(() => document.activeElement.id), 'remove-cancel');
  await assertAccessibleInBoth(admin, 'the admin page, the Remove question');
  await admin.click('#remove-confirm');
  await row.waitFor({ state: 'detached', ...deadline });
  await admin.locator('#trail td', { hasText: 'Account removed' }).first().waitFor(deadline);
});

test('a token made on the admin page is shown once, works as a bearer token, and stops at once when revoked', async () => {
  const admin = await open(login, 'admin', 'phone');
  await admin.fill('#add-token input[name="name"]', 'wall-screen');
  await admin.selectOption('#add-token select[name="role"]', 'viewer');
  await admin.fill('#add-token input[name="days"]', '30');
  await admin.click('#add-token button[type="submit"]');
  await admin.locator('#new-token:not([hidden])').waitFor(deadline);
  assert.match(await admin.textContent('#new-token'), /Shown only once: copy it now\./);
  const token = (await admin.textContent('#new-token-text')).trim();
  assert.ok(token.length >= 32, token);
  const row = admin.locator('#tokens tr[data-name="wall-screen"]');
  await row.waitFor(deadline);
  assert.equal((await row.locator('.state').textContent()).trim(), 'Active');
  assert.equal(await sideways(admin), false);
  await shot(admin, 'admin-phone');
  await admin.emulateMedia({ colorScheme: 'dark' });
  await assertAccessible(admin, 'the admin page on a phone, dark');
  await shot(admin, 'admin-phone-dark');

  const admitted = await bearer(token);
  assert.equal(admitted.status, 200);
  assert.equal((await admitted.json()).devices.length, 8);

  // Once: the page read again shows the token nowhere.
  await admin.reload();
  await row.waitFor(deadline);
  assert.equal(await admin.isHidden('#new-token'), true);
  assert.equal((await admin.content()).includes(token), false);

  await row.locator('button', { hasText: 'Revoke' }).click();
  await admin.locator('#tokens tr[data-name="wall-screen"] .state', { hasText: 'Revoked' }).waitFor(deadline);
  assert.equal((await bearer(token)).status, 401);
  await admin.locator('#trail td', { hasText: 'Token revoked' }).first().waitFor(deadline);
});

test('Log out ends the login and lands on the logged-out page', async () => {
  const page = await open(operator, 'overview');
  await page.locator('#person:not([hidden])').waitFor(deadline);
  assert.equal((await page.textContent('#person')).replace(/\s+/g, ' ').trim(), 'Logged in as olga (operator)');
  await Promise.all([page.waitForURL('**/logged-out', deadline), page.click('#logout')]);
  assert.equal((await page.textContent('#message')).trim(), 'You are logged out.');
});
