// Raw bodies from the page to the host: through the web-process extension as a
// sealed memfd when it is loaded, in chunks through the command scheme when it
// is not; the same bytes, answers and texts either way, a body the page changes
// while it is sent lands as it was at the send, and the host's memory stays flat.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { anzeigeBeenden, bereiteSitzung, muster, musterNode } from "./harness.mjs";

after(anzeigeBeenden);

const MiB = 1 << 20;
const sha = (b) => createHash("sha256").update(b).digest("hex");
const speicher = (pid) => {
  const s = readFileSync(`/proc/${pid}/status`, "utf8");
  const feld = (n) => Number(new RegExp(`^${n}:\\s+(\\d+) kB`, "m").exec(s)[1]) * 1024;
  return { rss: feld("VmRSS"), spitze: feld("VmHWM") };
};
const spitzeNeu = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5");

// Writes `n` bytes of the pattern and answers what went through the command
// scheme (requests, their largest number at once, bodies not onto the page's array).
const schreibenGezaehlt = (pfad, n) => `
  const echt = window.fetch;
  let jetzt = 0, hoechstens = 0, anfragen = 0;
  window.fetch = async (url, init) => {
    if (!String(url).endsWith("/ordner_schreiben")) return echt(url, init);
    anfragen++; jetzt++; hoechstens = Math.max(hoechstens, jetzt);
    try { return await echt(url, init); } finally { jetzt--; }
  };
  try {
    const a = await LorvoHuelle.filesystem.writeFile(${JSON.stringify(pfad)}, ${muster(n)});
    const st = await LorvoHuelle.filesystem.stat(${JSON.stringify(pfad)});
    return { schluessel: Object.keys(a), size: a.size, mtimeGleich: a.mtime === st.mtime, anfragen, hoechstens };
  } finally { window.fetch = echt; }`;

// The page changes its array while the write is on its way: at every chunk
// request, and on every turn of its loop until the answer.
const schreibenVeraendert = (pfad, n) => `
  const b = ${muster(n)};
  const echt = window.fetch;
  let wert = 0, fertig = false;
  window.fetch = (url, init) => { b.fill(++wert & 255); return echt(url, init); };
  try {
    const p = LorvoHuelle.filesystem.writeFile(${JSON.stringify(pfad)}, b).finally(() => (fertig = true));
    while (!fertig) { b.fill(++wert & 255); await new Promise((ok) => setTimeout(ok, 0)); }
    return (await p).size;
  } finally { window.fetch = echt; }`;

// The file holds one version the page's array had: the pattern, or one uniform fill.
function eineFassung(datei, n) {
  const b = readFileSync(datei);
  assert.equal(b.length, n);
  if (b.equals(musterNode(n))) return "muster";
  assert.ok(b.every((x) => x === b[0]), "a mix of two versions");
  return "gefuellt";
}

// The same calls as raw bodies through the channel and through the command
// scheme (one request each), with the answer or the refusal text.
const vergleich = `
  const schema = async (befehl, kopf, body) => {
    const a = await fetch("ipc://localhost/" + befehl, { method: "POST", body,
      headers: Object.assign({ "x-lorvo-bruecke": "1", "content-type": "application/octet-stream" }, kopf) });
    const t = await a.text();
    return a.ok ? ["ok", Object.keys(JSON.parse(t)), JSON.parse(t).size] : ["abgelehnt", t];
  };
  const kanal = (befehl, kopf, body) => new Promise((ok) => {
    const angenommen = window.__lorvoSchreiben(befehl, JSON.stringify(kopf), body,
      (w) => ok(["ok", Object.keys(w), w.size]), (e) => ok(["abgelehnt", e]));
    if (!angenommen) ok(["nicht angenommen"]);
  });
  const epoche = (await LorvoHuelle.rufe("ordner_wurzel", {})).epoche;
  const aus = [];
  for (const [befehl, kopf, n] of [
    ["ordner_schreiben", { "x-lorvo-pfad": "gleich/a%C3%A4.bin" }, 300],
    ["ordner_schreiben", { "x-lorvo-pfad": "gleich/leer.bin", "x-lorvo-epoche": String(epoche) }, 0],
    ["ordner_schreiben", {}, 3],
    ["ordner_schreiben", { "x-lorvo-pfad": "  " }, 3],
    ["ordner_schreiben", { "x-lorvo-pfad": "/" }, 3],
    ["ordner_schreiben", { "x-lorvo-pfad": "../draussen.bin" }, 3],
    ["ordner_schreiben", { "x-lorvo-pfad": "gleich/alt.bin", "x-lorvo-epoche": String(epoche + 7) }, 3],
    ["ordner_stat", { "x-lorvo-pfad": "gleich" }, 3],
    ["Ordner_schreiben", { "x-lorvo-pfad": "gleich/b.bin" }, 3],
  ]) aus.push([await kanal(befehl, kopf, new Uint8Array(n).fill(5)), await schema(befehl, kopf, new Uint8Array(n).fill(5))]);
  return aus;`;

test("raw bodies through the extension's channel", async (t) => {
  const { s, wurzel } = await bereiteSitzung(t);
  const pid = s.programm();
  assert.equal(await s.ausfuehren(`return typeof window.__lorvoSchreiben;`), "function");

  await t.test("writes go through the channel byte for byte, no request of the command scheme", async () => {
    for (const n of [0, 256, MiB + 3, 70 * MiB + 3]) {
      const r = await s.ausfuehren(schreibenGezaehlt(`kanal/${n}.bin`, n));
      assert.deepEqual(r, { schluessel: ["size", "mtime"], size: n, mtimeGleich: true, anfragen: 0, hoechstens: 0 }, String(n));
      assert.equal(sha(readFileSync(join(wurzel, "kanal", `${n}.bin`))), sha(musterNode(n)), String(n));
    }
  });

  await t.test("answers and texts are those of the command scheme", async () => {
    const aus = await s.ausfuehren(vergleich);
    for (const [kanal, schema] of aus) assert.deepEqual(kanal, schema);
    assert.deepEqual(aus[0][0], ["ok", ["size", "mtime"], 300]);
    assert.deepEqual(aus.slice(2, 5).map((a) => a[0][1]), ["Kein Pfad", "Kein Pfad", "Ziel ist ein Ordner"]);
    assert.match(aus[8][0][1], /nicht gefunden/);
    assert.equal(readFileSync(join(wurzel, "gleich", "aä.bin")).length, 300);
  });

  await t.test("a body the page changes while it is sent lands as one version", async () => {
    const n = 70 * MiB + 3;
    assert.equal(await s.ausfuehren(schreibenVeraendert("kanal/veraendert.bin", n)), n);
    eineFassung(join(wurzel, "kanal", "veraendert.bin"), n);
  });

  await t.test("one write of 300 MiB raises the host's peak by 64 MiB at most", async () => {
    const n = 300 * MiB;
    await s.ausfuehren(`window.__gross = ${muster(n)}; return true;`);
    spitzeNeu(pid);
    const vorher = speicher(pid);
    const size = await s.ausfuehren(`return (await LorvoHuelle.filesystem.writeFile("kanal/gross.bin", window.__gross)).size;`);
    const nachher = speicher(pid);
    await s.ausfuehren(`delete window.__gross; return true;`);
    assert.equal(size, n);
    const anstieg = nachher.spitze - vorher.rss;
    assert.ok(anstieg <= 64 * MiB, `peak rose by ${(anstieg / MiB).toFixed(0)} MiB`);
    assert.equal(sha(readFileSync(join(wurzel, "kanal", "gross.bin"))), sha(musterNode(n)));
  });

  // Last: the saves' dialogs stay open, and their commands hold the bodies.
  await t.test("bodies held by their commands keep their upload slots, the channel takes no ninth", async () => {
    const r = await s.ausfuehren(`
      const groesse = (4 << 20) + 1;
      await LorvoHuelle.epocheBereit();
      for (let i = 0; i < 8; i++) LorvoHuelle.mitBytes("datei_speichern", new Uint8Array(groesse), "f" + i + ".bin").catch(() => {});
      // One turn of the loop: each save has reached the channel by then.
      await new Promise((ok) => setTimeout(ok, 0));
      const neunter = window.__lorvoSchreiben("datei_speichern", "{}", new Uint8Array(groesse), () => {}, () => {});
      // Answered after the host took the eight before it.
      const klein = await new Promise((ok) => window.__lorvoSchreiben("ordner_schreiben", JSON.stringify({ "x-lorvo-pfad": "klein.bin" }),
        new Uint8Array(10), (w) => ok(w.size), (e) => ok(e)));
      let gross;
      try { gross = (await LorvoHuelle.filesystem.writeFile("gross9.bin", new Uint8Array(groesse))).size; } catch (e) { gross = String(e); }
      return { neunter, klein, gross };`);
    assert.deepEqual(r, { neunter: false, klein: 10, gross: "Upload abgelehnt: zu viele offene Uploads" });
  });
});

test("raw bodies in chunks through the command scheme, without the extension", async (t) => {
  const { s, wurzel } = await bereiteSitzung(t, { ohneErweiterung: true });
  assert.equal(await s.ausfuehren(`return typeof window.__lorvoSchreiben;`), "undefined");

  await t.test("writes go byte for byte, large ones in 4 MiB chunks, 16 at once, and a close", async () => {
    for (const [n, anfragen, hoechstens] of [[0, 1, 1], [256, 1, 1], [MiB + 3, 1, 1], [70 * MiB + 3, 19, 16]]) {
      const r = await s.ausfuehren(schreibenGezaehlt(`stuecke/${n}.bin`, n));
      assert.deepEqual(r, { schluessel: ["size", "mtime"], size: n, mtimeGleich: true, anfragen, hoechstens }, String(n));
      assert.equal(sha(readFileSync(join(wurzel, "stuecke", `${n}.bin`))), sha(musterNode(n)), String(n));
    }
  });

  await t.test("a large write's chunks: views onto one copy made at the send, each index once, then the close", async () => {
    const n = 70 * MiB + 3;
    const r = await s.ausfuehren(`
      const echt = window.fetch;
      const stuecke = [], puffer = new Set();
      const b = ${muster(n)};
      // Only the write's own requests: the folder capsule may ask about an earlier write meanwhile.
      window.fetch = (url, init) => {
        if (!String(url).endsWith("/ordner_schreiben")) return echt(url, init);
        stuecke.push([init.headers["x-lorvo-stueck"], init.body.byteLength]);
        if (init.body.byteLength) puffer.add(init.body.buffer);
        return echt(url, init);
      };
      try {
        await LorvoHuelle.filesystem.writeFile("stuecke/views.bin", b);
        return { stuecke, puffer: puffer.size, eigenerPuffer: puffer.has(b.buffer) };
      } finally { window.fetch = echt; }`);
    assert.deepEqual([r.puffer, r.eigenerPuffer], [1, false]);
    assert.equal(r.stuecke.length, 19);
    const id = r.stuecke[0][0].split("/")[0];
    assert.match(id, /^[0-9a-f]{32}$/);
    const indizes = r.stuecke.slice(0, 18).map(([k, laenge]) => {
      const [i_, index, anzahl, gesamt] = k.split("/");
      assert.deepEqual([i_, anzahl, gesamt], [id, "18", String(n)]);
      assert.equal(laenge, index === "17" ? 2 * MiB + 3 : 4 * MiB);
      return Number(index);
    });
    assert.deepEqual(indizes.sort((a, b) => a - b), Array.from({ length: 18 }, (_, i) => i));
    assert.deepEqual(r.stuecke[18], [`${id}/ende/18/${n}`, 0]);
    assert.equal(sha(readFileSync(join(wurzel, "stuecke", "views.bin"))), sha(musterNode(n)));
  });

  await t.test("a body the page changes while its chunks are sent lands as one version", async () => {
    const n = 70 * MiB + 3;
    assert.equal(await s.ausfuehren(schreibenVeraendert("stuecke/veraendert.bin", n)), n);
    eineFassung(join(wurzel, "stuecke", "veraendert.bin"), n);
  });
});
