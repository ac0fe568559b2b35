// The home page's first run, shown while the configured printer does not exist: find the
// printers the spooler can reach, add one with a click, print a test label on it.
(function () {
  "use strict";

  var section = document.getElementById("first-run");
  if (!section) return;
  var list = document.getElementById("found-printers");
  var state = document.getElementById("find-state");
  var noneFound = document.getElementById("none-found");
  var addReply = document.getElementById("add-reply");
  var firstLabel = document.getElementById("first-label");

  function problem(where, text) {
    where.innerHTML = "";
    var box = document.createElement("div");
    box.className = "alert alert-danger";
    box.setAttribute("role", "alert");
    box.textContent = text;
    where.appendChild(box);
  }

  function deviceRow(device) {
    var item = document.createElement("li");
    item.className = "found-printer" + (device.label_printer ? " label-printer" : "");
    var name = document.createElement("span");
    name.className = "printer-name";
    name.textContent = device.info || device.make_model || device.uri;
    name.title = (device.make_model || "") + " \u2014 " + device.uri;
    name.tabIndex = 0;
    var kind = document.createElement("span");
    kind.className = "device-kind";
    kind.textContent = device.kind === "usb" ? "USB" : device.kind === "network" ? "network" : "";
    item.appendChild(name);
    item.appendChild(kind);
    if (device.queue) {
      var note = document.createElement("span");
      note.className = "device-queue";
      note.textContent = "set up as " + device.queue;
      item.appendChild(note);
    }
    var add = document.createElement("button");
    add.type = "button";
    add.className = "btn " + (device.label_printer ? "btn-primary" : "btn-default") + " add-printer";
    add.textContent = "Add";
    add.setAttribute("aria-label", "Add " + name.textContent);
    add.addEventListener("click", function () {
      addPrinter({ uri: device.uri, make_model: device.make_model }, add);
    });
    item.appendChild(add);
    return item;
  }

  function show(devices) {
    list.innerHTML = "";
    var labels = devices.filter(function (d) { return d.label_printer; });
    var others = devices.filter(function (d) { return !d.label_printer; });
    labels.forEach(function (d) { list.appendChild(deviceRow(d)); });
    if (others.length) {
      var heading = document.createElement("li");
      heading.className = "found-others";
      heading.textContent = labels.length ? "Other printers" : "No label printer found; other printers:";
      list.appendChild(heading);
      others.forEach(function (d) { list.appendChild(deviceRow(d)); });
    }
    noneFound.hidden = labels.length > 0;
    state.textContent = labels.length === 1 ? "Found 1 label printer." : "Found " + labels.length + " label printers.";
  }

  function find(refresh) {
    state.textContent = "Looking for printers\u2026 (up to 10 seconds)";
    TarnwellPage.ask("/devices" + (refresh ? "?refresh=1" : "")).then(function (answer) {
      if (!answer.ok) {
        state.textContent = "";
        problem(addReply, answer.text);
        noneFound.hidden = false;
        return;
      }
      show(JSON.parse(answer.body));
    });
  }

  function addPrinter(fields, button) {
    if (button) button.disabled = true;
    addReply.textContent = "Adding the printer\u2026";
    TarnwellPage.ask("/printers", { method: "POST", body: new URLSearchParams(fields) }).then(function (answer) {
      if (!answer.ok || answer.response.status !== 201) {
        if (button) button.disabled = false;
        problem(addReply, answer.text);
        return;
      }
      var added = JSON.parse(answer.body);
      addReply.textContent = "";
      document.getElementById("new-printer").textContent = added.name;
      document.getElementById("new-printer").title = added.name;
      var language = added.language === "zpl" ? "zpl" : "epl2";
      section.querySelector("input[name=test-language][value=" + language + "]").checked = true;
      section.dataset.printer = added.name;
      firstLabel.hidden = false;
      document.getElementById("print-first-label").focus();
    });
  }

  // The test labels the menu prints, in each language, as sent to the print route (base64).
  function testLabel(language) {
    return fetch("/static/" + (language === "zpl" ? "sample-label-zpl2.txt" : "sample-label-epl2.txt"))
      .then(function (response) { return response.text(); })
      .then(function (text) { return text.trim(); });
  }

  document.getElementById("find-printers").addEventListener("click", function () { find(true); });
  document.getElementById("add-by-address").addEventListener("submit", function (event) {
    event.preventDefault();
    var address = document.getElementById("printer-address").value.trim();
    if (!address) return;
    var uri = address.indexOf("://") > 0 ? address : "socket://" + address + (address.indexOf(":") > 0 ? "" : ":9100");
    addPrinter({ uri: uri }, null);
  });
  document.getElementById("print-first-label").addEventListener("click", function () {
    var reply = document.getElementById("first-label-reply");
    var language = section.querySelector("input[name=test-language]:checked").value;
    reply.textContent = "Printing\u2026";
    testLabel(language).then(function (label) {
      return TarnwellPage.ask("/", { method: "POST", body: new URLSearchParams({ label: label }) });
    }).then(function (answer) {
      if (!answer.ok) {
        problem(reply, answer.text);
        return;
      }
      reply.innerHTML = "";
      var done = document.createElement("div");
      done.className = "alert alert-success";
      done.setAttribute("role", "status");
      var despite = TarnwellPage.sentDespite(answer.response, section.dataset.printer);
      if (despite) done.className = "alert alert-warning";
      done.textContent = (despite || "Test label sent to " + section.dataset.printer) + ". Reload the page to see its state.";
      reply.appendChild(done);
    });
  });

  // Opening the home page with no printer is the person asking to look for one.
  find(false);
})();
