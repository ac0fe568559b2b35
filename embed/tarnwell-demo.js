// The demo page's use of tarnwell.js: lists the printers, prints the form's label and follows
// its jobs, all through the client a shop's page would load.
(function () {
  "use strict";
  var client = Tarnwell.connect({ baseUrl: location.origin });
  var log = document.getElementById("log");
  document.getElementById("client-url").textContent = location.origin + "/static/tarnwell.js";
  function say(text) {
    log.textContent += text + "\n";
    log.scrollTop = log.scrollHeight;
  }
  function failed(error) {
    say("Failed (HTTP " + error.status + "): " + error.message);
  }

  client.printers().then(function (printers) {
    var select = document.getElementById("demo-printer");
    printers.forEach(function (p) {
      var option = new Option(p.name + (p.default ? " (current)" : ""), p.name, false, p.default);
      select.add(option);
    });
    say("printers(): " + printers.length + " printer(s)");
  }, failed);

  document.getElementById("demo-status").addEventListener("click", function () {
    client.status().then(function (status) { say("status(): " + JSON.stringify(status, null, 2)); }, failed);
  });

  document.getElementById("demo-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var printer = document.getElementById("demo-printer").value;
    var file = document.getElementById("demo-file").files[0];
    var label = file || document.getElementById("demo-label").value;
    client.print(label, { printer: printer }).then(function (result) {
      say("print(): jobs " + result.jobs.join(", "));
      return Promise.all(result.jobs.map(function (id) {
        return client.waitForJob(id, { timeout: 60000 }).then(function (job) {
          say("waitForJob(" + id + "): " + job.state + " on " + job.printer);
        });
      }));
    }).catch(failed);
  });
})();
