// writeFile and readFile of 1 MiB and 64 MiB through the real page, against a
// bare WebKitGTK program moving the same bytes over the best transport (4 MiB
// chunks, 16 in flight, up; a sealed memfd through the extension down) and
// against plain disk (write+fsync, read), all in one run. The programs run side
// by side and take turns round by round, so the machine's load falls on both alike.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden, wurzel as projekt } from "../tests/e2e/harness.mjs";

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const groessen = [[1, 21], [64, 5]];
const fuellen = (n) => `const b = new Uint8Array(${n}); for (let i = 0; i < b.length; i += 4096) b[i] = i & 255;`;

// Defines window.__bench(n) in the page: one write and one read of n bytes, in ms.
const echtVorbereiten = `
  window.__bench = async (n) => {
    const fs = LorvoHuelle.filesystem;
    ${fuellen("n")}
    let t = performance.now();
    await fs.writeFile("bench/datei.bin", b);
    const schreiben = performance.now() - t;
    t = performance.now();
    const g = await fs.readFile("bench/datei.bin");
    const lesen = performance.now() - t;
    if (g.length !== b.length) throw "falsche Länge";
    return [schreiben, lesen];
  };`;
const leerVorbereiten = `
  const STUECK = 4 << 20;
  let upload = 0;
  async function hoch(b) {
    const id = upload++;
    const anzahl = Math.max(1, Math.ceil(b.length / STUECK));
    let naechstes = 0;
    async function schicken() {
      while (naechstes < anzahl) {
        const i = naechstes++;
        const teil = new Uint8Array(b.buffer, i * STUECK, Math.min(STUECK, b.length - i * STUECK));
        const r = await fetch("ipc://localhost/stueck", { method: "POST", headers: { "x-stueck": id + "/" + i + "/" + anzahl + "/" + b.length }, body: teil });
        if (r.status !== 202) throw "Stück abgelehnt";
      }
    }
    await Promise.all(Array.from({ length: Math.min(16, anzahl) }, schicken));
  }
  const runter = (n) => new Promise((ok, f) => window.__lorvoKanal("lesen", JSON.stringify({ n }), ok, f));
  window.__bench = async (n) => {
    ${fuellen("n")}
    let t = performance.now();
    await hoch(b);
    const schreiben = performance.now() - t;
    t = performance.now();
    const g = await runter(b.length);
    const lesen = performance.now() - t;
    if (g.length !== b.length) throw "falsche Länge";
    return [schreiben, lesen];
  };`;

let fehler = 0;
const heimE = frischesHeim(), heimL = frischesHeim();
let echt = null, leer = null;
try {
  echt = await Sitzung.starten(heimE);
  leer = await Sitzung.starten(heimL, { programm: join(projekt, "build", "bench_leere_sicht") });
  await echt.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000);
  await leer.warteAuf("document.readyState === 'complete' && typeof window.__lorvoKanal === 'function'", 15000);
  const ordner = await echt.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).pfad;`);
  await echt.ausfuehren(`${echtVorbereiten} return true;`);
  await leer.ausfuehren(`${leerVorbereiten} return true;`);
  for (const [mib, runden] of groessen) {
    const n = mib << 20;
    const z = { seiteS: [], seiteL: [], leerS: [], leerL: [], diskS: [], diskL: [] };
    for (let r = 0; r < runden; r++) {
      const [ps, pl] = await echt.ausfuehren(`return await window.__bench(${n});`);
      const [bs, bl] = await leer.ausfuehren(`return await window.__bench(${n});`);
      const [ds, dl] = execFileSync(join(projekt, "build", "bench_ordner_dateien"), ["grundlinie", ordner, String(n)])
        .toString().trim().split(" ").map(Number);
      z.seiteS.push(ps), z.seiteL.push(pl), z.leerS.push(bs), z.leerL.push(bl), z.diskS.push(ds), z.diskL.push(dl);
    }
    for (const [was, ps, bs, ds, disk] of [
      ["writeFile", median(z.seiteS), median(z.leerS), median(z.diskS), "write+fsync"],
      ["readFile", median(z.seiteL), median(z.leerL), median(z.diskL), "read"],
    ]) {
      const mbs = (ms) => ((mib * 1.048576) / (ms / 1000)).toFixed(0);
      console.log(
        `${String(mib).padStart(2)} MiB ${was}: page ${ps.toFixed(1)} ms (${mbs(ps)} MB/s), bare transport ${bs.toFixed(1)} ms (${mbs(bs)} MB/s), ${disk} ${ds.toFixed(1)} ms`,
      );
      console.log(`RATIO\t${was} ${mib} MiB, speed vs bare transport (goal >= 0.9)\t${(bs / ps).toFixed(2)}`);
      console.log(`RATIO\t${was} ${mib} MiB, speed vs bare transport + ${disk} one after the other\t${((bs + ds) / ps).toFixed(2)}`);
      console.log(`RATIO\t${was} ${mib} MiB, time vs ${disk}\t${(ps / ds).toFixed(2)}`);
    }
  }
} catch (e) {
  console.error("Lorvo-Desktop: bench ordner_dateien:", e);
  fehler = 1;
} finally {
  if (echt) await echt.beenden();
  if (leer) await leer.beenden();
  heimE.weg();
  heimL.weg();
  anzeigeBeenden();
}
process.exit(fehler);
