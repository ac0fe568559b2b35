// What pages other than the service's own can make chromium send to it without a script's help:
// a plain form posting a body that holds a request of its own over HTTPS (the service's generated
// certificate trusted for the test), and an image on another port of the same host.
//
// Environment: TW_BINARY (the service executable), TW_ARTIFACTS (service output and logs).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { Service, binary, freePort, until } from "./harness.mjs";

// A page served on 127.0.0.1 at a port of its own.
async function pageServer(html) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(html);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// Chromium that trusts exactly the service's certificate (by its key), and nothing else unusual.
async function browserTrusting(certFile) {
  const cert = new crypto.X509Certificate(fs.readFileSync(certFile));
  const spki = crypto.createHash("sha256")
    .update(cert.publicKey.export({ type: "spki", format: "der" })).digest("base64");
  const context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), "tw-chromium-")), {
    executablePath: process.env.TW_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", `--ignore-certificate-errors-spki-list=${spki}`],
  });
  return { context, page: context.pages()[0] ?? (await context.newPage()) };
}

describe("pages of other origins against the HTTPS listener in chromium", { concurrency: false }, () => {
  let service, securePort, context, page;

  before(async () => {
    assert.ok(binary && fs.existsSync(binary), "TW_BINARY must name the built service");
    securePort = await freePort();
    service = await Service.start("https-framing", { printer: "zebra", use_ssl: true, secure_port: String(securePort) });
    await until("the HTTPS listener", () => fs.existsSync(path.join(service.dir, "cert.pem")) &&
      service.log().includes("Created a self-signed certificate"));
    ({ context, page } = await browserTrusting(path.join(service.dir, "cert.pem")));
    // Chromium itself, not a side channel, takes the certificate.
    await until("HTTPS to answer", async () => {
      try {
        return (await page.goto(`https://127.0.0.1:${securePort}/info`)).ok();
      } catch {
        return false;
      }
    });
  });

  after(async () => {
    await context?.close();
    await service?.stop();
  });

  it("serves nothing of a request that a text/plain form hides in its body", async () => {
    const own = `127.0.0.1:${securePort}`;
    const before = fs.readFileSync(path.join(service.dir, "config.json"), "utf8");
    // With enctype=text/plain the browser writes "name=value" and a line end, unescaped: the
    // name starts the hidden request and the value ends its head.
    const hidden = `GET /printer/MARK HTTP/1.1&#13;&#10;Host: ${own}&#13;&#10;X-Pad: `;
    const attacker = await pageServer(`<!DOCTYPE html><title>Cheap labels</title>
      <form id="f" method="post" enctype="text/plain" action="https://${own}/config">
      <input type="hidden" name="${hidden}" value="1&#13;&#10;"></form>
      <script>document.getElementById("f").submit();</script>`);
    try {
      const answered = page.waitForResponse((r) => r.url().startsWith(`https://${own}/config`));
      await page.goto(attacker.url);
      assert.equal((await answered).status(), 403);
      await until("the refusal in the log", () => service.log().includes("Refused a cross-site change of config.json"));
      // The answer for a hidden request would have come by now; one more request makes sure.
      assert.equal((await page.goto(`https://${own}/info`)).status(), 200);
      assert.doesNotMatch(service.log(), /Set printer to: MARK/);
      assert.equal(fs.readFileSync(path.join(service.dir, "config.json"), "utf8"), before);
    } finally {
      attacker.server.close();
    }
  });

  it("refuses a shutdown that an image on another port of this host asks for without a referrer", async () => {
    const attacker = await pageServer(`<!DOCTYPE html><title>Same host</title>
      <img referrerpolicy="no-referrer" src="${service.url}/shutdown">
      <img referrerpolicy="no-referrer" src="${service.url}/printer/nowhere">`);
    try {
      await page.goto(attacker.url);
      await page.waitForFunction(() => [...document.images].every((img) => img.complete));
      await until("the refusals in the log", () => service.log().includes("Refused a cross-site shutdown"));
      assert.match(service.log(), /Refused a cross-site change of the default printer/);
      assert.doesNotMatch(service.log(), /Initiating regular shutdown|Set printer to: nowhere/);
      assert.equal(service.child.exitCode, null, "the service stopped");
    } finally {
      attacker.server.close();
    }
  });
});
