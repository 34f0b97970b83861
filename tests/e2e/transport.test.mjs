// Large bodies between page and host: uploads in chunks through the grant, and
// byte answers through the web-process extension; the same answers and errors
// on every path, refusals for broken uploads and foreign callers, and the
// plain path when the extension is missing.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { bereiteSitzung, anzeigeBeenden, warte, zeit, muster, musterNode, rundreise } from "./harness.mjs";

after(anzeigeBeenden);

const MiB = 1 << 20;

// The web processes started for this session (descendants of its driver).
function webProzesse(s) {
  const eltern = new Map();
  for (const p of readdirSync("/proc")) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      eltern.set(Number(p), { ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]), name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) });
    } catch {}
  }
  const von = (pid) => {
    for (let p = pid; p > 1; p = eltern.get(p)?.ppid ?? 0) if (p === s.proc.pid) return true;
    return false;
  };
  return [...eltern].filter(([pid, e]) => e.name.startsWith("WebKitWebProces") && von(pid)).map(([pid]) => pid);
}
const erweiterungGeladen = (s) =>
  webProzesse(s).some((pid) => {
    try {
      return readFileSync(`/proc/${pid}/maps`, "utf8").includes("lorvo-erweiterung.so");
    } catch {
      return false;
    }
  });

// The commands the page action sends through the command scheme (fetch), and its result.
const ueberSchema = (aktion) => `
  const echt = window.fetch;
  const befehle = [];
  window.fetch = (url, init) => { befehle.push(String(url).replace("ipc://localhost/", "")); return echt(url, init); };
  try { const w = await (${aktion}); return { befehle, laenge: w.length }; } finally { window.fetch = echt; }`;

// One raw chunk request of the page, with the bridge's mark; answers "202" or the refusal text.
const stueckRuf = `
  async function stueck(kopf, body) {
    const r = await fetch("ipc://localhost/ordner_schreiben", { method: "POST", body,
      headers: Object.assign({ "x-lorvo-bruecke": "1", "content-type": "application/octet-stream", "x-lorvo-pfad": "stuecke/ziel.bin" }, kopf) });
    return r.status === 202 ? "202" : r.status + " " + await r.text();
  }
  const voll = (n) => new Uint8Array(n).fill(7);`;

test("large bodies through chunks and the extension", async (t) => {
  const { s, heim, wurzel } = await bereiteSitzung(t);
  assert.equal(wurzel, realpathSync(join(heim.pfad, "Documents", "Lorvo")));

  // Its chunks without the extension: kanal_schreiben.test.mjs.
  await t.test("a large write goes through the extension's channel, no request of the command scheme", async () => {
    const r = await s.ausfuehren(`
      const echt = window.fetch;
      let anfragen = 0;
      window.fetch = (url, init) => { if (String(url).endsWith("/ordner_schreiben")) anfragen++; return echt(url, init); };
      const ganz = new Uint8Array(70 * ${MiB} + 3 + 5);
      ganz.set(${muster(70 * MiB + 3)}, 5);
      try {
        const antwort = await LorvoHuelle.filesystem.writeFile("stuecke/gross.bin", ganz.subarray(5));
        return { antwort: Object.keys(antwort), size: antwort.size, anfragen };
      } finally { window.fetch = echt; }`);
    assert.deepEqual(r, { antwort: ["size", "mtime"], size: 70 * MiB + 3, anfragen: 0 });
    assert.ok(readFileSync(join(wurzel, "stuecke", "gross.bin")).equals(musterNode(70 * MiB + 3)));
  });

  await t.test("byte answers come through the extension, in the main frame of own pages only", async () => {
    assert.equal(erweiterungGeladen(s), true, "the web process loaded the extension");
    const r = await s.ausfuehren(`
      const rahmen = async (f) => {
        document.body.append(f);
        await new Promise((ok) => f.addEventListener("load", ok, { once: true }));
        const w = f.contentWindow;
        let hat;
        try { hat = typeof w.__lorvoKanal; } catch (e) { hat = "fremd"; }
        f.remove();
        return hat;
      };
      const eigen = document.createElement("iframe");
      eigen.src = "lorvo://localhost/index.html";
      const leer = document.createElement("iframe");
      leer.srcdoc = "<p>x</p>";
      return { haupt: typeof window.__lorvoKanal, eigenerRahmen: await rahmen(eigen), leererRahmen: await rahmen(leer) };`);
    assert.deepEqual(r, { haupt: "function", eigenerRahmen: "undefined", leererRahmen: "undefined" });
    await s.ausfuehren(`await LorvoHuelle.filesystem.writeFile("kanal/a.bin", new Uint8Array(300)); return true;`);
    assert.deepEqual(await s.ausfuehren(ueberSchema(`LorvoHuelle.filesystem.readFile("kanal/a.bin")`)), { befehle: [], laenge: 300 });
    // The page's array is its own: writing into it changes neither the file nor the next read,
    // and arrays dropped by the hundred are collected without harm.
    const eigen = await s.ausfuehren(`
      const fs = LorvoHuelle.filesystem;
      const a = await fs.readFile("kanal/a.bin");
      a[0] = 9;
      for (let i = 0; i < 200; i++) await fs.readFile("kanal/a.bin");
      const b = await fs.readFile("kanal/a.bin");
      return [a[0], b[0], a.length, b.length];`);
    assert.deepEqual(eigen, [9, 0, 300, 300]);
  });

  await t.test("answers and errors are the same through the channel and the command scheme", async () => {
    const r = await s.ausfuehren(`
      const b = window.__LORVO_SCHALE__;
      const schema = async (befehl, args) => {
        const a = await fetch("ipc://localhost/" + befehl, { method: "POST", body: JSON.stringify(args),
          headers: { "x-lorvo-bruecke": "1", "content-type": "application/json" } });
        if (!a.ok) return ["abgelehnt", await a.text()];
        return (a.headers.get("content-type") || "").startsWith("application/json")
          ? ["json", await a.json()] : ["bytes", Array.from(new Uint8Array(await a.arrayBuffer()))];
      };
      const kanal = (befehl, args) => new Promise((ok) => window.__lorvoKanal(befehl, JSON.stringify(args),
        (w) => ok(w instanceof Uint8Array ? ["bytes", Array.from(w)] : ["json", w]), (e) => ok(["abgelehnt", e])));
      await LorvoHuelle.filesystem.writeFile("gleich/alle.bin", Uint8Array.from({ length: 256 }, (_, i) => i));
      const aus = [];
      for (const [befehl, args] of [
        ["ordner_lesen", { path: "gleich/alle.bin" }],
        ["ordner_lesen", { path: "gleich/fehlt.bin" }],
        ["ordner_lesen", { path: "../draussen" }],
        ["ordner_lesen", { path: 5 }],
        ["ordner_lesen", { path: "gleich/alle.bin", epoche: 999 }],
        ["ordner_stat", { path: "gleich/alle.bin" }],
        ["Ordner_lesen", { path: "x" }],
      ]) aus.push([await kanal(befehl, args), await schema(befehl, args)]);
      const gelesen = await LorvoHuelle.filesystem.readFile("gleich/alle.bin");
      return { aus, art: gelesen.constructor.name, laenge: gelesen.length };`);
    for (const [kanal, schema] of r.aus) assert.deepEqual(kanal, schema);
    assert.deepEqual(r.aus[0][0], ["bytes", Array.from({ length: 256 }, (_, i) => i)]);
    assert.equal(r.aus[1][0][0], "abgelehnt");
    assert.match(r.aus[6][0][1], /nicht gefunden/);
    assert.deepEqual([r.art, r.laenge], ["Uint8Array", 256]);
  });

  await t.test("broken uploads are refused, free their place and write nothing", async () => {
    const r = await s.ausfuehren(`${stueckRuf}
      const aus = {};
      const M = 4 << 20, G = 2 * M + 5;
      // missing: chunks 0 and 2 of 3, then the close
      aus.fehlt = [await stueck({ "x-lorvo-stueck": "f1/0/3/" + G }, voll(M)), await stueck({ "x-lorvo-stueck": "f1/2/3/" + G }, voll(5)),
        await stueck({ "x-lorvo-stueck": "f1/ende/3/" + G }, voll(0)), await stueck({ "x-lorvo-stueck": "f1/1/3/" + G }, voll(M))];
      aus.doppelt = [await stueck({ "x-lorvo-stueck": "d1/0/3/" + G }, voll(M)), await stueck({ "x-lorvo-stueck": "d1/0/3/" + G }, voll(M)),
        await stueck({ "x-lorvo-stueck": "d1/ende/3/" + G }, voll(0))];
      aus.ausserhalb = [await stueck({ "x-lorvo-stueck": "a1/3/3/" + G }, voll(5)), await stueck({ "x-lorvo-stueck": "a1/0/2/" + G }, voll(M))];
      aus.zuGross = [await stueck({ "x-lorvo-stueck": "g1/0/3/" + G }, voll(M + 1)), await stueck({ "x-lorvo-stueck": "g1/ende/3/" + G }, voll(0))];
      aus.letztesZuGross = [await stueck({ "x-lorvo-stueck": "g2/2/3/" + G }, voll(6))];
      aus.unbekannt = [await stueck({ "x-lorvo-stueck": "u1/ende/3/" + G }, voll(0))];
      aus.unlesbar = [await stueck({ "x-lorvo-stueck": "x/y" }, voll(1))];
      aus.riesig = [await stueck({ "x-lorvo-stueck": "r1/0/257/" + (256 * M + 1) }, voll(M))];
      return aus;`);
    assert.deepEqual(r, {
      fehlt: ["202", "202", "400 Upload abgebrochen: Stück 1 fehlt", "400 Upload abgebrochen: Stück 1 fehlt"],
      doppelt: ["202", "400 Upload abgebrochen: Stück 0 doppelt", "400 Upload abgebrochen: Stück 0 doppelt"],
      ausserhalb: ["400 Upload abgelehnt: Stück 3 außerhalb des Uploads", "400 Upload abgelehnt: Stück 0 außerhalb des Uploads"],
      zuGross: ["400 Upload abgebrochen: Stück 0 zu groß", "400 Upload abgebrochen: Stück 0 zu groß"],
      letztesZuGross: ["400 Upload abgebrochen: Stück 2 zu groß"],
      unbekannt: ["400 Upload unbekannt"],
      unlesbar: ["400 Upload abgelehnt: Stückangabe unlesbar"],
      riesig: ["400 Upload abgelehnt: zu groß"],
    });
    assert.equal(existsSync(join(wurzel, "stuecke", "ziel.bin")), false);
  });

  await t.test("chunks pass the grant: no mark, no chunk; other origins get nothing", async () => {
    const ohneMarke = await s.ausfuehren(`
      const r = await fetch("ipc://localhost/ordner_schreiben", { method: "POST", body: new Uint8Array(8),
        headers: { "content-type": "application/octet-stream", "x-lorvo-pfad": "stuecke/ziel.bin", "x-lorvo-stueck": "m1/0/1/8" } });
      return r.status + " " + await r.text();`);
    assert.equal(ohneMarke, "400 Aufruf ohne Kennzeichen der Brücke");
    const nachrichten = await s.ausfuehren(`
      const f = document.createElement("iframe");
      f.srcdoc = "<script>parent.postMessage({lauf: 1}, '*'); fetch('ipc://localhost/ordner_schreiben', {method:'POST', headers:{'content-type':'application/octet-stream','x-lorvo-bruecke':'1','x-lorvo-pfad':'stuecke/ziel.bin','x-lorvo-stueck':'o1/0/1/8'}, body: new Uint8Array(8)}).then(r => r.text().then(t => parent.postMessage({s: r.status, t}, '*')), e => parent.postMessage({e: String(e)}, '*'));<\/script>";
      f.sandbox = "allow-scripts";
      const alle = [];
      addEventListener("message", (m) => alle.push(m.data));
      document.body.append(f);
      for (let i = 0; i < 50 && alle.length < 2; i++) await new Promise((ok) => setTimeout(ok, 100));
      f.remove();
      return alle;`);
    assert.deepEqual(nachrichten[0], { lauf: 1 }, "the frame's script ran");
    assert.ok(nachrichten[1] && (nachrichten[1].e || nachrichten[1].s === 403), JSON.stringify(nachrichten));
    // Nothing of either was kept: an upload of that id is unknown to the close.
    const schluss = await s.ausfuehren(`${stueckRuf}
      return [await stueck({ "x-lorvo-stueck": "m1/ende/1/8" }, voll(0)), await stueck({ "x-lorvo-stueck": "o1/ende/1/8" }, voll(0))];`);
    assert.deepEqual(schluss, ["400 Upload unbekannt", "400 Upload unbekannt"]);
    assert.equal(existsSync(join(wurzel, "stuecke", "ziel.bin")), false);
  });

});

// A session of its own with a short age limit, so the abandoned upload is swept
// within seconds; the other uploads keep the usual limit, however slow the machine.
test("an abandoned upload is dropped and its close refused", async (t) => {
  const { s } = await bereiteSitzung(t, { env: { LORVO_TEST_STUECK_ALTER_MS: "5000" } });
  const erst = await s.ausfuehren(`${stueckRuf} return await stueck({ "x-lorvo-stueck": "z1/0/2/" + ((4 << 20) + 1) }, voll(4 << 20));`);
  assert.equal(erst, "202");
  // The sweep reports the drop; wait for that, not for the clock.
  const zeile = "Lorvo-Desktop: Upload z1 verworfen: zu lange kein Stück";
  for (const bis = Date.now() + zeit(30000); !s.stderr.includes(zeile) && Date.now() < bis; ) await warte(100);
  assert.ok(s.stderr.includes(zeile), s.stderr.slice(-2000));
  const spaet = await s.ausfuehren(`${stueckRuf}
    return [await stueck({ "x-lorvo-stueck": "z1/1/2/" + ((4 << 20) + 1) }, voll(1)), await stueck({ "x-lorvo-stueck": "z1/ende/2/" + ((4 << 20) + 1) }, voll(0))];`);
  assert.deepEqual(spaet, ["400 Upload abgebrochen: zu lange kein Stück", "400 Upload abgebrochen: zu lange kein Stück"]);
});

test("without the extension the bridge keeps to the command scheme, up to its limit", async (t) => {
  const { s, wurzel } = await bereiteSitzung(t, { ohneErweiterung: true });
  assert.equal(await s.ausfuehren(`return typeof window.__lorvoKanal;`), "undefined");
  assert.equal(erweiterungGeladen(s), false);
  await s.ausfuehren(`await LorvoHuelle.filesystem.writeFile("kanal/a.bin", new Uint8Array(300)); return true;`);
  assert.deepEqual(await s.ausfuehren(ueberSchema(`LorvoHuelle.filesystem.readFile("kanal/a.bin")`)), { befehle: ["ordner_lesen"], laenge: 300 });
  // Over several pieces, the last one short, and exactly at the limit of this path.
  for (const [name, n] of [["leer.bin", 0], ["alle.bin", 256], ["teile.bin", 10_000_001], ["grenze.bin", 16 * MiB]]) {
    const { size, gleich, art } = await rundreise(s, wurzel, name, n);
    assert.deepEqual({ size, gleich, art }, { size: n, gleich: true, art: "Uint8Array" }, name);
  }
  // Larger files are refused with the limit (the engine would hold the page's
  // other answers behind them); they were written whole all the same.
  const zuGross = "Die Datei ist zu groß für diesen Weg (höchstens 16 MiB) und wird nicht gelesen";
  for (const [name, n] of [["knapp.bin", 16 * MiB + 1], ["gross.bin", 50_000_000]]) {
    const r = await s.ausfuehren(`
      const fs = LorvoHuelle.filesystem;
      const b = ${muster(n)};
      await fs.writeFile(args[0], b);
      try { const g = await fs.readFile(args[0]); return "gelesen " + g.length; } catch (e) { return String(e); }`, [name]);
    assert.equal(r, zuGross, name);
    assert.ok(readFileSync(join(wurzel, name)).equals(musterNode(n)), name);
  }
  const fehlt = await s.ausfuehren(`try { await LorvoHuelle.filesystem.readFile("fehlt.bin"); } catch (e) { return String(e); }`);
  assert.match(fehlt, /fehlt\.bin|nicht|No such/);
});
