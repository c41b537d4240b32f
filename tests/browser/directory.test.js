// The directory's users on the admin page, with a real slapd set up by PellidorSettings: after
// a viewer, an operator and an administrator of the directory have logged in (the viewer
// refused the list), the administrator opens the admin page and finds each in "Directory
// users", with the role and the group it came from, and the note that roles come from the
// directory's groups; nothing there changes them. Looked at on a desktop and on a phone, light and
// dark (no sideways scrolling, no script or CSP errors, nothing serious for axe).
// PELLIDOR_SCREENSHOTS=<folder> keeps the pages there; otherwise they go to the server's
// scratch folder.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startPellidor, startWithBrowser, stopWithBrowser, settingsPath } = require('./support/pellidor');
const { assertAccessible } = require('./support/overview');
const { haveSlapd, startSlapd, setDirectory, groups } = require('./support/directory');

const ada = { username: 'ada', password: 'ada-password' }; // in the directory's admins
const otto = { username: 'otto', password: 'otto-password' }; // in its operators
const vera = { username: 'vera', password: 'vera-password' }; // in its viewers
const deadline = { timeout: 30000 };

let slapd;
let server;
let browser;
let shotFolder;

before(async () => {
  if (!haveSlapd()) return;
  slapd = await startSlapd();
  ({ server, browser } = await startWithBrowser({ prepare: (db, env) => setDirectory(env, slapd) }));
  shotFolder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || path.join(server.dir, 'screenshots'));
  fs.mkdirSync(shotFolder, { recursive: true });
});

after(async () => {
  await stopWithBrowser({ server, browser });
  if (slapd) await slapd.stop();
});

// A second server whose directory is set but cannot be used: the section says why, and the
// users stay listed.
async function startUnusable() {
  return startPellidor({
    prepare: (db, env) => execFileSync(settingsPath, ['set', '--directory-url', slapd.ldapsUrl], { env, stdio: 'pipe' }),
  });
}

const basic = ({ username, password }) => 'Basic ' + Buffer.from(`${username}:${password}`).toString('base64');
const api = (credentials, where) => fetch(server.url + 'api/v1/' + where, { headers: { Authorization: basic(credentials) } });

test('the admin page lists the directory\'s users who logged in, with their roles from its groups', { skip: !haveSlapd() && 'slapd is not installed' }, async () => {
  for (const person of [otto, ada]) {
    const me = await api(person, 'me');
    assert.equal(me.status, 200, person.username);
    assert.equal((await me.json()).kind, 'directory');
  }
  const refused = await api(vera, 'directory/users');
  assert.equal(refused.status, 403);

  for (const [screen, options] of [['desktop', { viewport: { width: 1440, height: 900 } }],
    ['phone', { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true }]]) {
    const context = await browser.newContext({ ...options, httpCredentials: ada });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push('script: ' + error.message));
    page.on('console', (message) => { if (message.type() === 'error') problems.push('console: ' + message.text()); });
    await page.goto(server.url + 'admin');
    await page.locator('#directory-users tr[data-dn="uid=otto,ou=people,dc=lab,dc=test"]').waitFor(deadline);
    assert.equal((await page.textContent('#person')).replace(/\s+/g, ' ').trim(), 'Logged in as ada (admin)');
    assert.equal(await page.textContent('#directory-url'), slapd.ldapsUrl);
    assert.match(await page.textContent('#directory .intro'), /roles come from the directory's groups/);
    assert.equal(await page.isHidden('#directory-problem'), true);
    assert.equal(await page.textContent('#accounts-empty'),
      'No accounts yet: only the server\'s own login and the directory\'s people can log in.');
    const rows = await page.locator('#directory-users tbody tr').evaluateAll((found) =>
      found.map((row) => [...row.children].slice(0, 4).map((cell) => cell.textContent)));
    assert.deepEqual(rows, [
      ['ada', 'Admin', groups.admin, 'uid=ada,ou=people,dc=lab,dc=test'],
      ['otto', 'Operator', groups.operator, 'uid=otto,ou=people,dc=lab,dc=test'],
      ['vera', 'Viewer', groups.viewer, 'uid=vera,ou=people,dc=lab,dc=test'], // logged in, then refused the list
    ]);
    // Read only: no control in the section.
    assert.equal(await page.locator('#directory button, #directory select, #directory input').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth), false);
    await page.locator('#directory').screenshot({ path: path.join(shotFolder, `admin-directory-${screen}.png`) });
    await page.screenshot({ path: path.join(shotFolder, `admin-with-directory-${screen}.png`), fullPage: true });
    await assertAccessible(page, `the admin page with the directory on the ${screen}`);
    await page.emulateMedia({ colorScheme: 'dark' });
    await assertAccessible(page, `the admin page with the directory on the ${screen}, dark`);
    await page.screenshot({ path: path.join(shotFolder, `admin-with-directory-${screen}-dark.png`), fullPage: true });
    await context.close();
    assert.deepEqual(problems, [], screen);
  }
});

test('a directory that is set but cannot be used is said on the admin page', { skip: !haveSlapd() && 'slapd is not installed' }, async () => {
  const unusable = await startUnusable();
  const context = await browser.newContext({ httpCredentials: { username: 'user', password: 'quillmax' } });
  try {
    const page = await context.newPage();
    await page.goto(unusable.url + 'admin');
    await page.locator('#directory-problem:not([hidden])').waitFor(deadline);
    assert.equal(await page.textContent('#directory-problem'),
      'Directory logins are off until the server starts with settings it can use: the directory has no BaseDN to find its users under.');
    assert.equal(await page.textContent('#directory-users-empty'), 'Nobody has logged in with the directory yet.');
    assert.equal(await page.textContent('#accounts-empty'), 'No accounts yet: only the server\'s own login can log in.');
    await page.locator('#directory').screenshot({ path: path.join(shotFolder, 'admin-directory-unusable.png') });
  } finally {
    await context.close();
    await unusable.stop();
  }
});
