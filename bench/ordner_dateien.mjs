// ordner_schreiben and ordner_lesen of 1 MiB and 64 MiB through the real page
// against a plain write+fsync and read of the same size in the same folder.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden, wurzel as projekt } from "../tests/e2e/harness.mjs";

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const heim = frischesHeim();
const s = await Sitzung.starten(heim);
try {
  await s.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000);
  const ordner = await s.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).pfad;`);
  for (const [mib, runden] of [[1, 21], [64, 5]]) {
    const n = mib << 20;
    const seite = await s.ausfuehren(`
      const fs = LorvoHuelle.filesystem;
      const b = new Uint8Array(${n});
      for (let i = 0; i < b.length; i += 4096) b[i] = i & 255;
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
    const basisS = [], basisL = [];
    for (let r = 0; r < runden; r++) {
      const [w, l] = execFileSync(join(projekt, "build", "bench_ordner_dateien"), ["grundlinie", ordner, String(n)])
        .toString().trim().split(" ").map(Number);
      basisS.push(w);
      basisL.push(l);
    }
    const [ps, pl, bs, bl] = [median(seite.schreiben), median(seite.lesen), median(basisS), median(basisL)];
    console.log(`${String(mib).padStart(3)} MiB through the page: writeFile ${ps.toFixed(1)} ms vs write+fsync ${bs.toFixed(1)} ms, ratio ${(ps / bs).toFixed(2)}; readFile ${pl.toFixed(1)} ms vs read ${bl.toFixed(1)} ms, ratio ${(pl / bl).toFixed(2)}`);
  }
} finally {
  await s.beenden();
  heim.weg();
}
anzeigeBeenden();
process.exit(0);
