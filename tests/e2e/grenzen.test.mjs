// What large transfers cost the host: memory follows the bytes that arrive, not
// the sizes uploads declare; a declared size makes no other request wait; a file
// above the read limit is refused before anything is allocated for it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { closeSync, existsSync, openSync, ftruncateSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createHash } from "node:crypto";
import { anzeigeBeenden, bereiteSitzung, fensterZahl, warte, zeit } from "./harness.mjs";

after(anzeigeBeenden);

const MiB = 1 << 20;
const GiB = 1 << 30;

// Resident and peak resident bytes of the host; the peak starts again from now.
const speicher = (pid) => {
  const s = readFileSync(`/proc/${pid}/status`, "utf8");
  const feld = (n) => Number(new RegExp(`^${n}:\\s+(\\d+) kB`, "m").exec(s)[1]) * 1024;
  return { rss: feld("VmRSS"), spitze: feld("VmHWM") };
};
const spitzeNeu = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5");

// One raw chunk request of the page with the bridge's mark; "202" or status and text.
const stueckRuf = `
  async function stueck(id, index, body) {
    const r = await fetch("ipc://localhost/ordner_schreiben", { method: "POST", body,
      headers: { "x-lorvo-bruecke": "1", "content-type": "application/octet-stream", "x-lorvo-pfad": "grenzen/ziel.bin",
        "x-lorvo-stueck": id + "/" + index + "/256/" + ${GiB} } });
    return r.status === 202 ? "202" : r.status + " " + await r.text();
  }
  const voll = (n) => new Uint8Array(n).fill(7);`;

test("large transfers: memory, waiting and the read limit", async (t) => {
  const { s, wurzel } = await bereiteSitzung(t);
  const pid = s.programm();
  assert.ok(pid, "the host runs");

  // First, while every upload slot is free.
  await t.test("a command beside 8 uploads declaring 1 GiB answers within 1 s", async () => {
    const r = await s.ausfuehren(`${stueckRuf}
      const laufend = [0, 1, 2, 3, 4, 5, 6, 7].map((i) => stueck("warte" + i, 0, voll(1)));
      const t = performance.now();
      await LorvoHuelle.rufe("ordner_stat", { path: "" });
      const ms = performance.now() - t;
      return { ms, antworten: await Promise.all(laufend) };`);
    assert.ok(r.ms < 1000, `ordner_stat took ${r.ms.toFixed(0)} ms`);
    assert.equal(r.antworten.length, 8);
  });

  await t.test("duplicate pairs and abandoned chunks declaring 1 GiB each take the memory of their chunks", async () => {
    spitzeNeu(pid);
    const vorher = speicher(pid);
    const r = await s.ausfuehren(`${stueckRuf}
      // A duplicate breaks each upload while its first chunk is still being read.
      const paare = await Promise.all([0, 1, 2, 3].flatMap((i) => [stueck("paar" + i, 0, voll(4 << 20)), stueck("paar" + i, 0, voll(1))]));
      const einzeln = [];
      for (let i = 0; i < 6; i++) einzeln.push(await stueck("allein" + i, 0, voll(4 << 20)));
      const st = await LorvoHuelle.rufe("ordner_stat", { path: "" });
      return { paare, einzeln, typ: st.type };`);
    const nachher = speicher(pid);
    assert.equal(r.typ, "directory", "the host still answers");
    assert.deepEqual(r.einzeln, Array(6).fill("202"));
    assert.ok(r.paare.filter((a) => a !== "202").length >= 4, JSON.stringify(r.paare));
    const anstieg = nachher.spitze - vorher.rss;
    assert.ok(anstieg <= 512 * MiB, `peak rose by ${(anstieg / MiB).toFixed(0)} MiB`);
  });

  await t.test("a sparse file of 1.5 GiB is refused with the limit, nothing is allocated for it", async () => {
    const fd = openSync(join(wurzel, "duenn.bin"), "w");
    ftruncateSync(fd, 1.5 * GiB);
    closeSync(fd);
    spitzeNeu(pid);
    const vorher = speicher(pid);
    const antworten = await s.ausfuehren(`
      const aus = [];
      try { await LorvoHuelle.filesystem.readFile("duenn.bin"); aus.push("gelesen"); } catch (e) { aus.push(String(e)); }
      // The command scheme, the fallback without the extension, keeps the same limit.
      const r = await fetch("ipc://localhost/ordner_lesen", { method: "POST", body: JSON.stringify({ path: "duenn.bin" }),
        headers: { "x-lorvo-bruecke": "1", "content-type": "application/json" } });
      aus.push(r.status + " " + await r.text());
      return aus;`);
    const nachher = speicher(pid);
    const text = "Die Datei ist größer als 1 GiB und wird nicht gelesen";
    assert.deepEqual(antworten, [text, "400 " + text]);
    const anstieg = nachher.spitze - vorher.rss;
    assert.ok(anstieg <= 256 * MiB, `peak rose by ${(anstieg / MiB).toFixed(0)} MiB`);
  });
});

// Bodies in one request are bounded while they are read, and every body stays
// counted until its command lets go of it.
test("one-request bodies are bounded, and a held body keeps its upload slot", async (t) => {
  // No dialog answer: each save dialog stays open, and its command holds its body.
  // Without the extension: its channel's bodies are held the same way (kanal_schreiben.test.mjs).
  const { s, wurzel } = await bereiteSitzung(t, { ohneErweiterung: true });
  const pid = s.programm();

  await t.test("raw bytes over one chunk in one request are refused, and a large JSON body never reaches the host", async () => {
    spitzeNeu(pid);
    const vorher = speicher(pid);
    const r = await s.ausfuehren(`
      const aus = [];
      const roh = await fetch("ipc://localhost/ordner_schreiben", { method: "POST", body: new Uint8Array(64 << 20).fill(7),
        headers: { "x-lorvo-bruecke": "1", "content-type": "application/octet-stream", "x-lorvo-pfad": "ganz.bin" } });
      aus.push(roh.status + " " + await roh.text());
      try { await LorvoHuelle.rufe("ordner_stat", { path: "", x: "x".repeat(64 << 20) }); aus.push("angenommen"); } catch (e) { aus.push(String(e)); }
      // Exactly one chunk still goes in one request.
      const eins = await LorvoHuelle.filesystem.writeFile("eins.bin", new Uint8Array(4 << 20).fill(1));
      aus.push(eins.size);
      return aus;`);
    const nachher = speicher(pid);
    assert.deepEqual(r, [
      "400 Upload abgelehnt: mehr als 4 MiB in einer Anfrage, größere Dateien kommen in Stücken",
      "Ungültige Argumente für Befehl ordner_stat: mehr als 1 MiB JSON",
      4 << 20,
    ]);
    assert.equal(existsSync(join(wurzel, "ganz.bin")), false);
    const anstieg = nachher.spitze - vorher.rss;
    assert.ok(anstieg <= 200 * MiB, `peak rose by ${(anstieg / MiB).toFixed(0)} MiB`);
  });

  await t.test("finished uploads held by their commands take the upload slots", async () => {
    // Eight saves of two chunks each; their dialogs stay open.
    const r = await s.ausfuehren(`${stueckRuf}
      const echt = window.fetch;
      let geschlossen = 0;
      window.fetch = (url, init) => {
        if (String(init && init.headers && init.headers["x-lorvo-stueck"]).includes("/ende/")) geschlossen++;
        return echt(url, init);
      };
      for (let i = 0; i < 8; i++) LorvoHuelle.mitBytes("datei_speichern", new Uint8Array((4 << 20) + 1), "f" + i + ".bin").catch(() => {});
      const bis = performance.now() + ${zeit(60000)};
      while (geschlossen < 8 && performance.now() < bis) await new Promise((ok) => setTimeout(ok, 50));
      window.fetch = echt;
      return { geschlossen };`);
    assert.equal(r.geschlossen, 8);
    // Each command holds its upload while its dialog is open: the main window and eight dialogs.
    for (const bis = Date.now() + zeit(60000); (await fensterZahl(pid)) < 9 && Date.now() < bis; ) await warte(100);
    assert.ok((await fensterZahl(pid)) >= 9, "the eight save dialogs are open");
    const neu = await s.ausfuehren(`${stueckRuf} return await stueck("danach", 0, voll(4 << 20));`);
    assert.equal(neu, "400 Upload abgelehnt: zu viele offene Uploads");
  });
});

// Large uploads wait on the disk, not in memory: three of 300 MiB at once and a
// JSON body of 200 MiB beside them raise the host's peak by a quarter GiB at most,
// and every file holds exactly what was sent.
test("three uploads of 300 MiB at once stay out of the host's memory", async (t) => {
  const { s, wurzel } = await bereiteSitzung(t);
  const pid = s.programm();
  const n = 300 * MiB;
  // Bytes no shift leaves equal, different for every file.
  const art = (saat) => `(() => { const b = new Uint8Array(${n}); for (let i = 0; i < b.length; i++) b[i] = (i * 31 + (i >> 11) + ${saat}) & 255; return b; })()`;
  const digest = (saat) => {
    const h = createHash("sha256");
    const b = Buffer.alloc(4 * MiB);
    for (let ab = 0; ab < n; ab += b.length) {
      for (let j = 0; j < b.length; j++) {
        const i = ab + j;
        b[j] = (i * 31 + Math.floor(i / 2048) + saat) & 255;
      }
      h.update(b);
    }
    return h.digest("hex");
  };
  // The page's own bytes first, so only what the host does counts.
  await s.ausfuehren(`window.__grosse = [${art(0)}, ${art(1)}, ${art(2)}]; window.__json = "x".repeat(${200 * MiB});`);
  spitzeNeu(pid);
  const vorher = speicher(pid);
  const r = await s.ausfuehren(`
    const b = window.__grosse;
    const schreiben = b.map((bytes, i) => LorvoHuelle.rufe("ordner_schreiben", bytes, { headers: { "x-lorvo-pfad": "gross" + i + ".bin" } })
      .then((a) => a.size, (e) => String(e)));
    const json = LorvoHuelle.rufe("ordner_stat", { path: "", x: window.__json }).then(() => "angenommen", (e) => String(e));
    const aus = await Promise.all([...schreiben, json]);
    window.__grosse = window.__json = null;
    return aus;`);
  const nachher = speicher(pid);
  assert.deepEqual(r, [n, n, n, "Ungültige Argumente für Befehl ordner_stat: mehr als 1 MiB JSON"]);
  for (let i = 0; i < 3; i++) {
    const h = createHash("sha256").update(readFileSync(join(wurzel, `gross${i}.bin`))).digest("hex");
    assert.equal(h, digest(i), `gross${i}.bin`);
  }
  const anstieg = nachher.spitze - vorher.rss;
  t.diagnostic(`peak rose by ${(anstieg / MiB).toFixed(0)} MiB`);
  assert.ok(anstieg <= 256 * MiB, `peak rose by ${(anstieg / MiB).toFixed(0)} MiB`);
});
