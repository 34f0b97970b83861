// The window, the embedded pages and the command bridge, end to end.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden } from "./harness.mjs";

after(anzeigeBeenden);

test("pages, policy and the bridge", async (t) => {
  const heim = frischesHeim();
  const s = await Sitzung.starten(heim);
  t.after(async () => {
    await s.beenden();
    heim.weg();
  });

  await t.test("app.html is the window's page, with the exact policy", async () => {
    assert.equal(await s.adresse(), "lorvo://localhost/app.html");
    const r = await s.ausfuehren(`
      const a = await fetch("lorvo://localhost/app.html");
      const j = await fetch("lorvo://localhost/js/desktop.js");
      return [a.headers.get("content-security-policy"), j.headers.get("content-security-policy")];`);
    const direktiven = Object.fromEntries(r[0].split("; ").map((d) => [d.split(" ")[0], d.slice(d.indexOf(" ") + 1)]));
    assert.equal(Object.keys(direktiven).length, 12);
    assert.equal(direktiven["object-src"], "'none'");
    assert.equal(direktiven["script-src"], "'self' 'unsafe-inline' blob:");
    assert.match(direktiven["connect-src"], /^'self' ipc: ipc:\/\/localhost data: blob: https:\/\/\S+ wss:\/\/\S+ https:\/\/\S+$/);
    assert.equal(r[1], null);
  });

  await t.test("assets carry their type in a header the page can read", async () => {
    const arten = await s.ausfuehren(`
      const arten = {};
      for (const pfad of ["/js/desktop.js", "/app.html", "/css/lorvo.css"]) arten[pfad] = (await fetch(pfad)).headers.get("content-type");
      return arten;`);
    assert.match(arten["/js/desktop.js"] ?? "", /^(text|application)\/javascript\b/, JSON.stringify(arten));
    assert.match(arten["/app.html"] ?? "", /^text\/html\b/, JSON.stringify(arten));
    assert.match(arten["/css/lorvo.css"] ?? "", /^text\/css\b/, JSON.stringify(arten));
  });

  await t.test("a command answers through the bridge", async () => {
    const r = await s.ausfuehren(`return await window.__LORVO_SCHALE__.invoke("beenden_bereit", {nr: 7});`);
    assert.equal(r, false);
    const fehler = await s.ausfuehren(`
      try { await window.__LORVO_SCHALE__.invoke("Beenden_bereit", {nr: 1}); return "angenommen"; }
      catch (e) { return String(e); }`);
    assert.match(fehler, /nicht gefunden/);
  });

  await t.test("raw bytes cross the bridge unchanged both ways", async () => {
    const r = await s.ausfuehren(`
      const fs = window.LorvoHuelle.filesystem;
      const alle = new Uint8Array(256 * 1024);
      for (let i = 0; i < alle.length; i++) alle[i] = (i * 7 + (i >> 8)) & 255;
      const geschrieben = await fs.writeFile("e2e/alle bytes ä.bin", alle);
      const gelesen = await fs.readFile("e2e/alle bytes ä.bin");
      const leer = await fs.writeFile("e2e/leer.bin", new Uint8Array(0));
      const leerGelesen = await fs.readFile("e2e/leer.bin");
      let gleich = gelesen.length === alle.length;
      for (let i = 0; gleich && i < alle.length; i++) gleich = gelesen[i] === alle[i];
      return { size: geschrieben.size, gleich, leer: leer.size, leerLaenge: leerGelesen.length, art: gelesen.constructor.name };`);
    assert.deepEqual(r, { size: 262144, gleich: true, leer: 0, leerLaenge: 0, art: "Uint8Array" });
  });

  await t.test("frames of other origins get nothing", async () => {
    // A command with an effect on disk: the browser may hide an answer, never the effect.
    const wurzel = await s.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).pfad;`);
    assert.ok(existsSync(wurzel), wurzel);
    const nachrichten = await s.ausfuehren(`
      const f = document.createElement("iframe");
      f.srcdoc = "<script>parent.postMessage({lauf: 1}, '*'); fetch('ipc://localhost/ordner_mkdir', {method:'POST', headers:{'content-type':'application/json','x-lorvo-bruecke':'1'}, body:'{\\"path\\":\\"aus-dem-rahmen\\"}'}).then(r => r.text().then(t => parent.postMessage({s: r.status, t}, '*')), e => parent.postMessage({e: String(e)}, '*'));<\/script>";
      f.sandbox = "allow-scripts";
      const alle = [];
      addEventListener("message", (m) => alle.push(m.data));
      document.body.append(f);
      for (let i = 0; i < 50 && alle.length < 2; i++) await new Promise((ok) => setTimeout(ok, 100));
      return alle;`);
    assert.deepEqual(nachrichten[0], { lauf: 1 }, "the frame's script ran");
    const ausgang = nachrichten[1];
    assert.ok(ausgang && (ausgang.e || ausgang.s === 403), JSON.stringify(nachrichten));
    assert.equal(existsSync(join(wurzel, "aus-dem-rahmen")), false, "the frame's command ran");
  });
});
