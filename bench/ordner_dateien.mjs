// writeFile and readFile of 1 MiB and 64 MiB through the real page, against a
// bare WebKitGTK program moving the same bytes over the best transport (4 MiB
// pieces, 16 in flight, up; a sealed memfd through the extension down) and
// against plain disk (write+fsync, read), all in one run.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden, wurzel as projekt } from "../tests/e2e/harness.mjs";

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const groessen = [[1, 21], [64, 5]];
const fuellen = (n) => `const b = new Uint8Array(${n}); for (let i = 0; i < b.length; i += 4096) b[i] = i & 255;`;

async function echt(heim) {
  const s = await Sitzung.starten(heim);
  try {
    await s.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000);
    const ordner = await s.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).pfad;`);
    const zeiten = {};
    for (const [mib, runden] of groessen) {
      zeiten[mib] = await s.ausfuehren(`
        const fs = LorvoHuelle.filesystem;
        ${fuellen(mib << 20)}
        const schreiben = [], lesen = [];
        for (let r = 0; r < ${runden}; r++) {
          let t = performance.now();
          await fs.writeFile("bench/datei.bin", b);
          schreiben.push(performance.now() - t);
          t = performance.now();
          const g = await fs.readFile("bench/datei.bin");
          lesen.push(performance.now() - t);
          if (g.length !== b.length) throw "falsche Länge";
        }
        return { schreiben, lesen };`);
    }
    return { ordner, zeiten };
  } finally {
    await s.beenden();
  }
}

async function leer(heim) {
  const s = await Sitzung.starten(heim, { programm: join(projekt, "build", "bench_leere_sicht") });
  try {
    await s.warteAuf("document.readyState === 'complete' && typeof window.__lorvoKanal === 'function'", 15000);
    const zeiten = {};
    for (const [mib, runden] of groessen) {
      zeiten[mib] = await s.ausfuehren(`
        ${fuellen(mib << 20)}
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
        const schreiben = [], lesen = [];
        for (let r = 0; r < ${runden}; r++) {
          let t = performance.now();
          await hoch(b);
          schreiben.push(performance.now() - t);
          t = performance.now();
          const g = await runter(b.length);
          lesen.push(performance.now() - t);
          if (g.length !== b.length) throw "falsche Länge";
        }
        return { schreiben, lesen };`);
    }
    return zeiten;
  } finally {
    await s.beenden();
  }
}

let fehler = 0;
const heim = frischesHeim();
try {
  const seite = await echt(heim);
  const bare = await leer(heim);
  for (const [mib, runden] of groessen) {
    const basisS = [], basisL = [];
    for (let r = 0; r < runden; r++) {
      const [w, l] = execFileSync(join(projekt, "build", "bench_ordner_dateien"), ["grundlinie", seite.ordner, String(mib << 20)])
        .toString().trim().split(" ").map(Number);
      basisS.push(w);
      basisL.push(l);
    }
    const p = seite.zeiten[mib], b = bare[mib];
    for (const [was, ps, bs, ds, disk] of [
      ["writeFile", median(p.schreiben), median(b.schreiben), median(basisS), "write+fsync"],
      ["readFile", median(p.lesen), median(b.lesen), median(basisL), "read"],
    ]) {
      const mbs = (ms) => ((mib * 1.048576) / (ms / 1000)).toFixed(0);
      console.log(
        `${String(mib).padStart(2)} MiB ${was}: page ${ps.toFixed(1)} ms (${mbs(ps)} MB/s), bare transport ${bs.toFixed(1)} ms (${mbs(bs)} MB/s), ${disk} ${ds.toFixed(1)} ms`,
      );
      console.log(`RATIO\t${was} ${mib} MiB, speed vs bare transport (goal >= 0.9)\t${(bs / ps).toFixed(2)}`);
      console.log(`RATIO\t${was} ${mib} MiB, time vs ${disk}\t${(ps / ds).toFixed(2)}`);
    }
  }
} catch (e) {
  console.error("Lorvo-Desktop: bench ordner_dateien:", e);
  fehler = 1;
} finally {
  heim.weg();
  anzeigeBeenden();
}
process.exit(fehler);
