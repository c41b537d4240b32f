// Test support: a real Pellidor on a free port of 127.0.0.1 with a labsim database and a
// registry file of its own, and Debian's Chromium driven by playwright-core.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { freePort, canConnect } = require('./ports');
const { chromium } = require('playwright-core');

// The build folder that holds Pellidor and labsim: ctest passes it; by hand, ../../build.
const buildDir = process.env.PELLIDOR_BUILD_DIR || path.resolve(__dirname, '../../../build');
const pellidorPath = path.join(buildDir, 'webserver', 'Pellidor');
const labsimPath = path.join(buildDir, 'tools', 'labsim', 'labsim');
const settingsPath = path.join(buildDir, 'tools', 'settings', 'PellidorSettings');

const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

// Starts Pellidor on a labsim database seeded with the given user and password; serverEnv
// adds to the server's environment. scenario, when given, writes the fixed scenario's rows
// after that many ticks before the server starts, so that its first poll reads them; prepare,
// when given, is called with the database folder and the programs' environment (its registry
// file) just before the start. Returns { url, port,
// dir, db, env, stop() }; stop() ends the server and removes the folder.
async function startPellidor({ user = 'user', password = 'quillmax', settings = {}, serverEnv = {}, scenario, prepare } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellidor-browser-'));
  const registry = path.join(dir, 'registry.reg');
  const values = { ListenAddress: '127.0.0.1', StateDirectory: path.join(dir, 'state'), ...settings };
  fs.writeFileSync(registry, 'Windows Registry Editor Version 5.00\r\n\r\n' +
    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\Lab Web]\r\n' +
    Object.entries(values).map(([name, value]) => `"${name}"="${value}"\r\n`).join(''));
  const env = { ...process.env, PELLIDOR_REGISTRY: registry };
  const port = await freePort();
  const db = path.join(dir, 'db');
  execFileSync(labsimPath, ['init', db, '--port', String(port), '--user', user, '--password', password],
    { env, stdio: 'pipe' });
  if (scenario !== undefined) fixedScenario({ db, env }, scenario);
  if (prepare) prepare(db, env);

  const child = spawn(pellidorPath, [], { env: { ...env, ...serverEnv }, stdio: ['ignore', 'inherit', 'inherit'] });
  const server = await startListening(child, port, () => fs.rmSync(dir, { recursive: true, force: true }));
  return { ...server, dir, db, env };
}

// Waits until the child listens on port; its stop() ends it (SIGTERM, then SIGKILL) and then
// runs cleanUp.
async function startListening(child, port, cleanUp) {
  let exited = false;
  const exitedPromise = new Promise((resolve) => child.once('exit', () => { exited = true; resolve(); }));
  const stop = async () => {
    if (!exited) {
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exitedPromise;
      clearTimeout(killer);
    }
    cleanUp();
  };

  const deadline = Date.now() + 20000;
  while (!(await canConnect(port))) {
    if (exited || Date.now() > deadline) {
      await stop();
      throw new Error('the server did not start listening on port ' + port);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return { url: `http://127.0.0.1:${port}/`, port, stop };
}

// Starts the framework's test page server (tests/webframework/TestServer.cpp) on a free port;
// credentials "user" / "secret". Returns { url, port, stop() }.
async function startTestPageServer() {
  const port = await freePort();
  const program = path.join(buildDir, 'tests', 'webframework', 'webframework_test_server');
  const child = spawn(program, [String(port)], { stdio: ['ignore', 'inherit', 'inherit'] });
  return startListening(child, port, () => {});
}

// home, when given, is the HOME of the browser: where it finds the certificates it trusts.
function launchBrowser({ home } = {}) {
  const env = home ? { ...process.env, HOME: home } : undefined;
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumFlags, env });
}

// A test file's server and browser: Pellidor started with startPellidor's options, then
// Chromium; started, when given, is called with the server before Chromium starts. A failure
// stops the server again.
async function startWithBrowser(options, started) {
  const server = await startPellidor(options);
  try {
    if (started) started(server);
    return { server, browser: await launchBrowser() };
  } catch (error) {
    await server.stop();
    throw error;
  }
}

// Closes the browser, then stops the server; either may never have started.
async function stopWithBrowser({ server, browser }) {
  if (browser) await browser.close();
  if (server) await server.stop();
}

// A new browser session on the server's first page, logged in with the credentials.
async function newSession(browser, server, { username, password }) {
  const context = await browser.newContext({ httpCredentials: { username, password } });
  const page = await context.newPage();
  await page.goto(server.url);
  return { context, page };
}

// A click on a control of a device page whose handler answers with the page again.
async function click(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

// From the device list, the observer page of the slot (1 to 8).
async function openSlot(page, slot) {
  await Promise.all([page.waitForNavigation(), page.selectOption('#IWDevicebox1', String(slot - 1))]);
  await click(page, '#IWbtnOpen');
  const title = await page.textContent('#IWRectangle1');
  if (title !== 'Web Experiment Observer') throw new Error(`slot ${slot} opened "${title}", not the observer page`);
}

// Writes the rows of labsim's fixed scenario after the given ticks, and nothing after them.
function fixedScenario(server, ticks) {
  execFileSync(labsimPath, ['run', server.db, '--scenario', 'fixed', '--ticks', String(ticks), '--pace', '0'],
    { env: server.env, stdio: 'pipe' });
}

// Runs labsim's fixed scenario on the server's lab database, a tick every pace seconds, until
// stopped. Resolves once it writes, with stop(), which resolves when it has ended.
async function runFixedScenario(server, pace) {
  const labsim = spawn(labsimPath, ['run', server.db, '--scenario', 'fixed', '--pace', String(pace)], { env: server.env });
  const exited = new Promise((resolve) => labsim.once('exit', resolve));
  await new Promise((resolve, reject) => {
    labsim.stdout.on('data', (data) => { if (String(data).includes('running experiments')) resolve(); });
    labsim.once('exit', () => reject(new Error('labsim run ended early')));
  });
  return {
    stop: async () => {
      if (labsim.exitCode === null && labsim.signalCode === null) labsim.kill('SIGTERM');
      await exited;
    },
  };
}

// Runs SQL on the server's lab database with the sqlite3 shell, which waits up to 10 s for a
// lock; returns what the shell printed.
function sql(server, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', path.join(server.db, 'Tamsel.sqb'), statement],
    { encoding: 'utf8' }).trim();
}

// Holds the lab database's write lock for the given seconds (labsim lock). Resolves once the
// lock is held, with a promise of its end.
async function lockDatabase(server, seconds) {
  const lock = spawn(labsimPath, ['lock', server.db, '--seconds', String(seconds)], { env: server.env });
  const ended = new Promise((resolve) => lock.once('exit', resolve));
  await new Promise((resolve, reject) => {
    lock.stdout.on('data', (data) => { if (String(data).includes('locked')) resolve(); });
    lock.once('exit', () => reject(new Error('labsim lock ended before it held the lock')));
  });
  return { ended };
}

// Adds an account to the server's own state database with PellidorSettings, as an
// administrator on the server would (the password on its standard input); before the server
// starts or while it runs.
function addAccount(server, name, role, password) {
  execFileSync(settingsPath, ['account', 'add', name, '--role', role],
    { env: server.env, input: password + '\n', stdio: ['pipe', 'pipe', 'pipe'] });
}

// Makes a token with PellidorSettings, as the README's recipe does (extra: more of its
// arguments, such as ['--days', '365']); answers the token, the last word of its output.
function addToken(server, name, role, extra = []) {
  const output = execFileSync(settingsPath, ['token', 'add', name, '--role', role, ...extra],
    { env: server.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  return output.trim().split(/\s+/).pop();
}

module.exports = {
  startPellidor, startTestPageServer, launchBrowser, startWithBrowser, stopWithBrowser, newSession, freePort, buildDir, labsimPath, settingsPath, fixedScenario,
  runFixedScenario, sql, lockDatabase, click, openSlot, addAccount, addToken,
};
