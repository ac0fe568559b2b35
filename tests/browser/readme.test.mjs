// Every JavaScript example of the README, run as written from a web shop's page in chromium (one
// that says it is for the service's own pages, from a page of its origin): its
// "http://localhost:8080" is the service under test (the browser's requests to it go to the
// service's real port, unchanged otherwise). An example passes when it runs to its end without
// an uncaught error, an alert() or a console error, and logs its result.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { Service, launchBrowser, printing, sourceDir } from "./harness.mjs";

const README_ADDRESS = "http://localhost:8080";

// The README's ```js and ```html blocks, with the line each starts on.
function examples() {
  const lines = fs.readFileSync(path.join(sourceDir, "README.md"), "utf8").split("\n");
  const found = [];
  let current = null;
  lines.forEach((line, i) => {
    const open = /^```(js|html)\s*$/.exec(line);
    if (!current && open) current = { kind: open[1], line: i + 1, text: [] };
    else if (current && line.startsWith("```")) found.push({ ...current, text: current.text.join("\n") }), current = null;
    else if (current) current.text.push(line);
  });
  return found.filter((e) => e.kind === "js" || e.text.includes("tarnwell"));
}

function shopPage(example) {
  if (example.kind === "html") return `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>${example.text}</body></html>`;
  // Top-level await needs a module; the last line says it ran to its end.
  return `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script type="module">${example.text}
;window.readmeExampleDone = true;</script></body></html>`;
}

describe("README JavaScript examples", { concurrency: false }, () => {
  let service, shop, browser;
  const list = examples();
  const pages = new Map();

  before(async () => {
    service = await Service.start("readme");
    shop = http.createServer((req, res) => {
      const example = pages.get(req.url);
      res.writeHead(example ? 200 : 404, { "Content-Type": "text/html; charset=utf-8" });
      res.end(example ? shopPage(example) : "");
    });
    await new Promise((resolve) => shop.listen(0, "127.0.0.1", resolve));
    // An example for the service's own pages runs in one of them (the demo page), put there as a
    // module script, which the page's policy would refuse as inline script.
    browser = await launchBrowser(undefined, { bypassCSP: true });
    await browser.context.route(`${README_ADDRESS}/**`, (route) =>
      route.continue({ url: service.url + route.request().url().slice(README_ADDRESS.length) }));

  });

  after(async () => {
    await browser?.context.close();
    shop?.close();
    await service?.stop();
  });

  it("finds the examples", () => {
    assert.ok(list.length >= 10, `${list.length} examples`);
  });

  for (const example of list) {
    it(`runs the example at README.md:${example.line}`, async (t) => {
      if (!printing) return t.skip("no CUPS queues in the environment");
      const page = await browser.context.newPage();
      const problems = [];
      const logs = [];
      page.on("pageerror", (e) => problems.push(`uncaught: ${e.message}`));
      page.on("dialog", (d) => { problems.push(`alert: ${d.message()}`); d.dismiss(); });
      page.on("console", (m) => {
        // chromium logs every 4xx answer as "Failed to load resource"; an example that handles one
        // (a job that printed before it could be canceled) has not failed.
        if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(`console error: ${m.text()}`);
        if (m.type() === "log") logs.push(m.text());
      });
      try {
        pages.set(`/example-${example.line}`, example);
        if (example.text.includes("from its own pages")) {
          // Fetched by the test and handed over whole, so that the browser sees one origin (an
          // address rewritten on the way would make every request cross-site). The service sees
          // the Host the browser addressed.
          await page.route(`${README_ADDRESS}/**`, async (route) => {
            const url = service.url + route.request().url().slice(README_ADDRESS.length);
            const headers = { ...route.request().headers(), host: new URL(README_ADDRESS).host };
            await route.fulfill({ response: await route.fetch({ url, headers }) });
          });
          await page.goto(`${README_ADDRESS}/static/tarnwell-demo.html`);
          logs.length = 0;
          await page.addScriptTag({ type: "module", content: `${example.text}\n;window.readmeExampleDone = true;` });
        } else {
          await page.goto(`http://127.0.0.1:${shop.address().port}/example-${example.line}`);
        }
        const end = Date.now() + 40000;
        for (;;) {
          const done = example.kind === "js" ? await page.evaluate(() => window.readmeExampleDone === true) : logs.length > 0;
          if (done || problems.length || Date.now() > end) break;
          await page.waitForTimeout(100);
        }
        assert.deepEqual(problems, [], `README.md:${example.line}\n${example.text}`);
        assert.ok(example.kind === "js" ? await page.evaluate(() => window.readmeExampleDone === true) : logs.length > 0,
                  `README.md:${example.line} did not finish`);
        assert.ok(logs.length > 0, `README.md:${example.line} logged nothing`);
        // watch() goes on for a while after the script's end: its events arrive too.
        if (example.text.includes(".watch(")) {
          await page.waitForTimeout(1500);
          assert.ok(logs.some((l) => /^job \S+ on \S+: /.test(l)), logs.join("\n"));
        }
      } finally {
        await page.close();
      }
    });
  }
});
