// Who is logged in, for the pages the server adds beside the device pages (the overview, the
// admin page): GET /api/v1/me, the header's "Logged in as" line, and Log out. Log out ends
// the person's page sessions (POST /logout), then replaces the credentials the browser
// remembers for this server with ones that admit nothing (a GET of /logout that the server
// refuses), and lands on the logged-out page. This file must stay ASCII: the server sends
// scripts as Windows-1252.
(function () {
  'use strict';

  // Requests go to the page's origin, which carries no credentials: a page opened at
  // http://token:...@host/... cannot fetch a URL with them (a path alone is taken relative to
  // that one), and the browser sends the credentials it logged in with by itself.
  var SERVER = location.origin;

  // The person, as the server sees them: { name, role, via, mayOperate, mayAdminister,
  // operate: { allowed, reason } }; null when the server did not say.
  function me() {
    return fetch(SERVER + '/api/v1/me', { cache: 'no-store', headers: { Accept: 'application/json' } })
      .then(function (response) { return response.ok ? response.json() : null; })
      .then(null, function () { return null; });
  }

  function logOut() {
    var leave = function () { location.assign('/logged-out'); };
    fetch(SERVER + '/logout', { method: 'POST', cache: 'no-store' })
      .then(null, function () {})
      .then(function () {
        return new Promise(function (resolve) {
          var forget = new XMLHttpRequest();
          forget.open('GET', SERVER + '/logout', true, 'logged-out', 'logged-out');
          forget.onloadend = resolve;
          forget.send();
        });
      })
      .then(leave, leave);
  }

  // Fills the header's #person block ("Logged in as <name> (role)", a token's with its name
  // after its owner's) and shows it; links that only an administrator may follow (.admin-only)
  // show for one.
  function showPerson(person) {
    var block = document.getElementById('person');
    if (!block || !person) return;
    document.getElementById('person-name').textContent =
      person.name + (person.token ? ' with the token ' + person.token.name : '');
    document.getElementById('person-role').textContent = '(' + person.role + ')';
    block.hidden = false;
    var adminOnly = document.querySelectorAll('.admin-only');
    for (var i = 0; i < adminOnly.length; i++) adminOnly[i].hidden = !person.mayAdminister;
  }

  var logOutButton = document.getElementById('logout');
  if (logOutButton) {
    logOutButton.addEventListener('click', function () {
      logOutButton.disabled = true;
      logOut();
    });
  }

  window.pellidorPeople = { me: me, logOut: logOut, showPerson: showPerson };
})();
