// Test support: the tests' throw-away slapd (tests/support/Slapd.h, through the test_slapd
// program of this build) with its people and groups, and a server's directory set up as the
// README says, with PellidorSettings.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildDir, settingsPath } = require('./pellidor');

const slapdProgram = path.join(buildDir, 'tests', 'support', 'test_slapd');

// Whether this machine has slapd (as the C++ tests ask: $PELLIDOR_SLAPD, else /usr/sbin/slapd).
function haveSlapd() {
  return fs.existsSync(process.env.PELLIDOR_SLAPD || '/usr/sbin/slapd');
}

// Starts slapd on 127.0.0.1; resolves with { ldapUrl, ldapsUrl, caFile, stop() } once it
// listens. stop() ends it and resolves when its folder is gone.
function startSlapd() {
  const child = spawn(slapdProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return new Promise((resolve, reject) => {
    let said = '';
    child.stdout.on('data', (data) => {
      said += String(data);
      const end = said.indexOf('\n');
      if (end < 0) return;
      child.stdout.removeAllListeners('data');
      const addresses = JSON.parse(said.slice(0, end));
      resolve({ ...addresses, stop: async () => { child.stdin.end(); await exited; } });
    });
    child.once('exit', (code) => reject(new Error(`test_slapd ended (${code}) before it told its addresses`)));
  });
}

// The test directory's role groups (tests/support/Slapd.cpp's directoryLdif()).
const groups = {
  viewer: 'cn=viewers,ou=groups,dc=lab,dc=test',
  operator: 'cn=operators,ou=groups,dc=lab,dc=test',
  admin: 'cn=admins,ou=groups,dc=lab,dc=test',
};

// Sets the directory of the programs whose environment is env (their registry file) to slapd,
// with PellidorSettings set, as the README's example for OpenLDAP does.
function setDirectory(env, slapd) {
  execFileSync(settingsPath, ['set', '--directory-url', slapd.ldapsUrl, '--directory-ca-file', slapd.caFile,
    '--directory-base-dn', 'dc=lab,dc=test', '--directory-kind', 'ldap', '--directory-viewer-group', groups.viewer,
    '--directory-operator-group', groups.operator, '--directory-admin-group', groups.admin],
  { env, stdio: ['ignore', 'pipe', 'pipe'] });
}

module.exports = { haveSlapd, startSlapd, setDirectory, groups };
