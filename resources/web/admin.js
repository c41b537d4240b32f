// The admin page: the accounts, the tokens and the people trail, read from and changed through
// the API (/api/v1/accounts, /api/v1/tokens, /api/v1/people/trail), and the directory's users
// who have logged in (/api/v1/directory/users), only shown: the directory decides who they are
// and their roles. The server decides every right; this page shows what it answers, its
// refusals in the alert line. A new token's text
// is shown once, as the server gives it once. Everything from the server is put on the page as
// text, never as markup. This file must stay ASCII: the server sends scripts as Windows-1252.
import { DASH, stampText, takeRegional } from '/assets/overview-text.js';
import { startTrail } from '/assets/trail.js';

(function () {
  'use strict';

  var API = '/api/v1/';
  // The roles as the server names them, least first (GET /api/v1/me); filled before the lists.
  var roles = [];

  var failure = document.getElementById('failure');
  var passwordDialog = document.getElementById('password-dialog');
  var removeDialog = document.getElementById('remove-dialog');
  var passwordFor = ''; // the account whose password the dialog sets
  var removing = ''; // the account the remove dialog asks about

  // ---- small helpers ----

  // "viewer" -> "Viewer": a role as the page shows it.
  function roleWord(name) {
    return name ? name.charAt(0).toUpperCase() + name.slice(1) : DASH;
  }

  // A select's options: the server's roles, in its order.
  function fillRoles(select) {
    roles.forEach(function (name) {
      var option = element('option', null, roleWord(name));
      option.value = name;
      select.appendChild(option);
    });
  }

  function element(tag, className, text) {
    var made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined && text !== null) made.textContent = text;
    return made;
  }

  // A cell with the column's name, which a phone shows beside the value.
  function cell(row, label, content, className) {
    var td = element('td', className);
    td.setAttribute('data-label', label);
    if (content instanceof Node) td.appendChild(content);
    else td.textContent = content;
    row.appendChild(td);
    return td;
  }

  // The body of the table with this id, emptied for count rows; the table shows when there are
  // any, the note "<id>-empty" when there are none.
  function emptiedList(id, count) {
    var body = document.querySelector('#' + id + ' tbody');
    body.textContent = '';
    document.getElementById(id).hidden = count === 0;
    document.getElementById(id + '-empty').hidden = count !== 0;
    return body;
  }

  function button(text, className, onClick) {
    var made = element('button', className, text);
    made.type = 'button';
    made.addEventListener('click', onClick);
    return made;
  }

  // A date of the server's records as every page writes them: the server's regional format.
  function timeText(iso, none) {
    return iso ? stampText(iso) : none;
  }

  // One request: { status, body }, body null when the answer was no JSON; status 0 when the
  // server did not answer.
  function call(method, path, body) {
    var options = { method: method, cache: 'no-store', headers: { Accept: 'application/json' } };
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    return fetch(API + path, options).then(function (response) {
      return response.json().then(null, function () { return null; })
        .then(function (json) { return { status: response.status, body: json }; });
    }, function () { return { status: 0, body: null }; });
  }

  function failureText(answer) {
    if (!answer.status) return 'The server did not answer.';
    return answer.body && answer.body.detail ? answer.body.detail : 'The server answered ' + answer.status + '.';
  }

  function showFailure(text) {
    failure.textContent = text || '';
    failure.hidden = !text;
  }

  function ok(answer) {
    return answer.status >= 200 && answer.status < 300;
  }

  // A change: the request, then the lists read again; its refusal in the alert line. Resolves
  // with the answer.
  function change(path, body) {
    return call('POST', path, body).then(function (answer) {
      showFailure(ok(answer) ? '' : failureText(answer));
      return refresh().then(function () { return answer; });
    });
  }

  function named(path, name, action) {
    return path + '/' + encodeURIComponent(name) + '/' + action;
  }

  // ---- the accounts ----

  function roleSelect(account) {
    var select = element('select', 'role-select');
    select.setAttribute('aria-label', 'Role of ' + account.name);
    fillRoles(select);
    select.value = account.role;
    select.addEventListener('change', function () {
      var chosen = select.value;
      select.disabled = true;
      change(named('accounts', account.name, 'role'), { role: chosen }).then(function () {
        select.disabled = false;
      });
    });
    return select;
  }

  function renderAccounts(accounts) {
    var body = emptiedList('accounts', accounts.length);
    accounts.forEach(function (account) {
      var row = element('tr', account.disabled ? 'is-off' : null);
      row.setAttribute('data-name', account.name);
      var name = element('th', 'name', account.name);
      name.scope = 'row';
      row.appendChild(name);
      cell(row, 'Role', roleSelect(account));
      cell(row, 'State', account.disabled ? 'Disabled' : 'Active', 'state');
      cell(row, 'Created', timeText(account.created, DASH));
      cell(row, 'Last login', timeText(account.lastLogin, 'Never'));
      var actions = element('div', 'row-actions');
      actions.appendChild(button(account.disabled ? 'Enable' : 'Disable', 'secondary', function () {
        change(named('accounts', account.name, account.disabled ? 'enable' : 'disable'));
      }));
      actions.appendChild(button('Reset password', 'secondary', function () { askPassword(account.name); }));
      actions.appendChild(button('Remove', 'secondary danger-text', function () { askRemove(account.name); }));
      cell(row, 'Actions', actions, 'actions-cell');
      body.appendChild(row);
    });
  }

  function askPassword(name) {
    passwordFor = name;
    document.getElementById('password-title').textContent = 'Reset the password of ' + name;
    document.getElementById('new-password').value = '';
    document.getElementById('password-problem').textContent = '';
    passwordDialog.showModal();
  }

  document.getElementById('password-form').addEventListener('submit', function (event) {
    event.preventDefault();
    var input = document.getElementById('new-password');
    var problem = document.getElementById('password-problem');
    if (input.value.length < 8) {
      problem.textContent = 'A password has at least 8 characters.';
      input.focus();
      return;
    }
    var save = document.getElementById('password-save');
    save.disabled = true;
    call('POST', named('accounts', passwordFor, 'password'), { password: input.value }).then(function (answer) {
      save.disabled = false;
      if (!ok(answer)) {
        problem.textContent = failureText(answer);
        return;
      }
      input.value = '';
      passwordDialog.close();
      showFailure('');
      refresh();
    });
  });
  document.getElementById('password-cancel').addEventListener('click', function () { passwordDialog.close(); });
  // The password typed stays nowhere once the dialog closes, however it closes. The close
  // event comes in a task of its own: one that comes after the dialog has opened again (for
  // another account, say) leaves the new password alone.
  passwordDialog.addEventListener('close', function () {
    if (!passwordDialog.open) document.getElementById('new-password').value = '';
  });

  function askRemove(name) {
    removing = name;
    document.getElementById('remove-title').textContent = 'Remove the account ' + name + '?';
    document.getElementById('remove-text').textContent = name + ' can no longer log in, and the tokens ' + name +
      ' made stop working. This cannot be undone.';
    removeDialog.showModal();
  }

  document.getElementById('remove-cancel').addEventListener('click', function () { removeDialog.close(); });
  document.getElementById('remove-confirm').addEventListener('click', function () {
    removeDialog.close();
    change(named('accounts', removing, 'remove'));
  });

  document.getElementById('add-account').addEventListener('submit', function (event) {
    event.preventDefault();
    var form = event.target;
    var name = form.elements.name.value.trim();
    if (!name) return showFailure('Give the new account a name.');
    if (form.elements.password.value.length < 8) return showFailure('A password has at least 8 characters.');
    var submit = form.querySelector('button[type="submit"]');
    submit.disabled = true;
    change('accounts', { name: name, role: form.elements.role.value, password: form.elements.password.value })
      .then(function (answer) {
        submit.disabled = false;
        if (ok(answer)) form.reset();
      });
  });

  // ---- the tokens ----

  function tokenState(token) {
    if (token.revoked) return 'Revoked';
    return token.usable ? 'Active' : 'Expired';
  }

  function renderTokens(tokens) {
    var body = emptiedList('tokens', tokens.length);
    tokens.forEach(function (token) {
      var row = element('tr', token.usable ? null : 'is-off');
      row.setAttribute('data-name', token.name);
      var name = element('th', 'name', token.name);
      name.scope = 'row';
      row.appendChild(name);
      cell(row, 'Owner', token.owner);
      cell(row, 'Role', roleWord(token.role));
      cell(row, 'Expires', timeText(token.expires, 'Never'));
      cell(row, 'Last used', timeText(token.lastUsed, 'Never'));
      cell(row, 'State', tokenState(token), 'state');
      var actions = element('div', 'row-actions');
      if (!token.revoked) {
        actions.appendChild(button('Revoke', 'secondary danger-text', function () {
          change(named('tokens', token.name, 'revoke'));
        }));
      }
      cell(row, 'Actions', actions, 'actions-cell');
      body.appendChild(row);
    });
  }

  var newToken = document.getElementById('new-token');
  var newTokenText = document.getElementById('new-token-text');
  var copyResult = document.getElementById('copy-result');

  document.getElementById('add-token').addEventListener('submit', function (event) {
    event.preventDefault();
    var form = event.target;
    var name = form.elements.name.value.trim();
    if (!name) return showFailure('Give the new token a name.');
    var days = form.elements.days.value.trim();
    var body = { name: name, role: form.elements.role.value, days: days ? Number(days) : null };
    var submit = form.querySelector('button[type="submit"]');
    submit.disabled = true;
    newToken.hidden = true;
    newTokenText.textContent = '';
    change('tokens', body).then(function (answer) {
      submit.disabled = false;
      if (!ok(answer) || !answer.body || !answer.body.token) return;
      form.reset();
      document.getElementById('new-token-name').textContent = answer.body.name;
      newTokenText.textContent = answer.body.token;
      copyResult.textContent = '';
      newToken.hidden = false;
      document.getElementById('copy-token').focus();
    });
  });

  // The clipboard's API where the browser offers it (a secure context); else the text is
  // selected for the user's own copy.
  document.getElementById('copy-token').addEventListener('click', function () {
    var text = newTokenText.textContent;
    var selectText = function () {
      var range = document.createRange();
      range.selectNodeContents(newTokenText);
      var selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      copyResult.textContent = 'Selected: press Ctrl+C (or Copy in the menu) to copy it.';
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(function () { copyResult.textContent = 'Copied.'; }, selectText);
    } else {
      selectText();
    }
  });

  // ---- the directory's users ----

  // A DN with a place to break the line after each of its commas, as text.
  function dnText(dn) {
    var shown = element('span');
    String(dn).split(',').forEach(function (part, index) {
      if (index > 0) {
        shown.appendChild(document.createTextNode(','));
        shown.appendChild(element('wbr'));
      }
      shown.appendChild(document.createTextNode(part));
    });
    return shown;
  }

  // Shown only where the server has a directory; the settings it cannot use are said above the
  // list, which still shows who logged in while they could be used.
  function renderDirectory(users, answer) {
    document.getElementById('directory').hidden = !answer.configured;
    document.getElementById('directory-url').textContent = answer.url || '';
    var problem = document.getElementById('directory-problem');
    problem.textContent = answer.problem ? 'Directory logins are off until the server starts with settings it can use: ' +
      answer.problem + '.' : '';
    problem.hidden = !answer.problem;
    document.getElementById('accounts-empty').textContent = answer.configured && !answer.problem
      ? 'No accounts yet: only the server\'s own login and the directory\'s people can log in.'
      : 'No accounts yet: only the server\'s own login can log in.';
    var body = emptiedList('directory-users', users.length);
    users.forEach(function (user) {
      var row = element('tr');
      row.setAttribute('data-dn', user.dn);
      var name = element('th', 'name', user.name);
      name.scope = 'row';
      row.appendChild(name);
      cell(row, 'Role', roleWord(user.role));
      cell(row, 'Group', dnText(user.group), 'dn');
      cell(row, 'Entry', dnText(user.dn), 'dn');
      cell(row, 'Last login', timeText(user.lastLogin, DASH));
      body.appendChild(row);
    });
  }

  // ---- the people trail ----

  var ACTION_WORDS = {
    'account added': 'Account added', 'account disabled': 'Account disabled', 'account enabled': 'Account enabled',
    'account removed': 'Account removed', 'role changed': 'Role changed', 'password reset': 'Password reset',
    'token added': 'Token added', 'token revoked': 'Token revoked'
  };

  function renderTrail(changes) {
    var body = emptiedList('trail', changes.length);
    changes.forEach(function (entry) {
      var row = element('tr');
      cell(row, 'When', timeText(entry.at, DASH));
      // Who, as the server names them: "ann with the token wall-3", "the settings login labuser".
      var who = entry.by && entry.by.text ? entry.by.text : entry.actor;
      cell(row, 'Who', who + (entry.address ? ' (' + entry.address + ')' : ''));
      cell(row, 'Change', ACTION_WORDS[entry.action] || entry.action);
      cell(row, 'Of', entry.subject);
      cell(row, 'Detail', entry.detail || DASH);
      body.appendChild(row);
    });
  }

  // ---- reading it all ----

  var lists = [
    { path: 'accounts', key: 'accounts', render: renderAccounts },
    { path: 'tokens', key: 'tokens', render: renderTokens },
    { path: 'people/trail', key: 'changes', render: renderTrail },
    { path: 'directory/users', key: 'users', render: renderDirectory }
  ];

  // Reads the lists again; a list that cannot be read keeps what it showed, and the alert line
  // says why (unless a change's refusal stands there already).
  function refresh() {
    return Promise.all(lists.map(function (list) {
      return call('GET', list.path).then(function (answer) {
        if (answer.status === 200 && answer.body && Array.isArray(answer.body[list.key])) {
          list.render(answer.body[list.key], answer.body);
          return '';
        }
        return failureText(answer);
      });
    })).then(function (problems) {
      var problem = problems.filter(function (text) { return text; })[0];
      if (problem && failure.hidden) showFailure(problem);
    });
  }

  window.pellidorPeople.me().then(function (person) {
    takeRegional(person && person.regional);
    window.pellidorPeople.showPerson(person);
    roles = person && Array.isArray(person.roles) ? person.roles.map(function (role) { return role.name; }) : [];
    Array.prototype.forEach.call(document.querySelectorAll('.add-form select[name="role"]'), fillRoles);
    refresh();
    startTrail();
  });
})();
