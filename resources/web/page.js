// Browser side of the pages: sends control events as form submits, runs the page's timers,
// shows an error from the last event as an alert, and locks the page while a submit is under way.
(function () {
  'use strict';

  var form = document.getElementById('iw-form');
  var submitting = false;

  function lockPage() {
    document.body.classList.add('iw-locked');
    if (!form) return;
    var inputs = form.querySelectorAll('button, select, input, textarea');
    for (var i = 0; i < inputs.length; i++) inputs[i].disabled = true;
  }

  function submitEvent(control, event) {
    if (submitting || !form) return;
    submitting = true;
    form.elements.__control.value = control;
    form.elements.__event.value = event;
    // The form's values are taken when submit() is called, so disabling the inputs
    // afterwards does not take them out of the request.
    form.submit();
    lockPage();
  }

  function wire() {
    if (!form) return;
    var buttons = form.querySelectorAll('button[data-event]');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].addEventListener('click', function (e) {
        submitEvent(e.currentTarget.id, e.currentTarget.getAttribute('data-event'));
      });
    }
    var lists = form.querySelectorAll('select');
    for (var j = 0; j < lists.length; j++) {
      var list = lists[j];
      if (list.hasAttribute('data-event')) {
        list.addEventListener('change', function (e) {
          submitEvent(e.currentTarget.id, e.currentTarget.getAttribute('data-event'));
        });
      }
      if (list.hasAttribute('data-status')) {
        list.addEventListener('mouseenter', function (e) {
          window.status = e.currentTarget.getAttribute('data-status');
        });
        list.addEventListener('mouseleave', function () { window.status = ''; });
      }
    }
  }

  function startTimers() {
    if (!form) return;
    var timers = form.querySelectorAll('.iw-timer[data-interval]');
    for (var i = 0; i < timers.length; i++) {
      (function (timer) {
        var interval = parseInt(timer.getAttribute('data-interval'), 10);
        if (interval > 0) {
          window.setTimeout(function () { submitEvent(timer.id, 'timer'); }, interval);
        }
      })(timers[i]);
    }
  }

  wire();
  document.body.classList.remove('iw-locked');
  var alertBox = document.getElementById('iw-alert');
  if (alertBox) window.alert(alertBox.getAttribute('data-message'));
  startTimers();

  // A page brought back from the browser's history shows a state the server has left.
  window.addEventListener('pageshow', function (e) {
    if (e.persisted) window.location.reload();
  });
})();
