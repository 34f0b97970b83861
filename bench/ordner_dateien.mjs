// writeFile and readFile of 1 MiB and 64 MiB through the real page (writes
// through the extension's channel as a sealed memfd), the real page without the
// extension (writes in chunks through the command scheme), against a bare
// WebKitGTK program moving the same bytes over the chunk transport (4 MiB
// chunks, 16 in flight, up; a sealed memfd through the extension down) and
// against plain disk (write+fsync, read, and the safe replace by hand: new
// file, fsync, rename, folder fsync), all in one run. The programs run side
// by side and take turns round by round, each round in another order, so the
// machine's load and the page cache fall on all alike; the load average is
// printed beside every ratio. Last, the host's peak memory for one 64 MiB write
// and one read, against the bytes moved.
import { execFileSync } from "node:child_process";
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden, wurzel as projekt } from "../tests/e2e/harness.mjs";

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const last = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
// Resident and peak resident bytes of a process; the peak can be reset.
const speicher = (pid) => {
  const s = readFileSync(`/proc/${pid}/status`, "utf8");
  const feld = (n) => Number(new RegExp(`^${n}:\\s+(\\d+) kB`, "m").exec(s)[1]) * 1024;
  return { rss: feld("VmRSS"), spitze: feld("VmHWM") };
};
const spitzeZuruecksetzen = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5");
// [MiB, rounds, writes and reads per round]: the page's clock counts whole
// milliseconds, so a small file's time is taken over several in a row.
const groessen = [[1, 21, 10], [64, 7, 1]];
const fuellen = (n) => `const b = new Uint8Array(${n}); for (let i = 0; i < b.length; i += 4096) b[i] = i & 255;`;

// Defines window.__bench(n, k) in the page: k writes and k reads of n bytes,
// the mean of each in ms.
const echtVorbereiten = `
  window.__bench = async (n, k) => {
    const fs = LorvoHuelle.filesystem;
    ${fuellen("n")}
    let t = performance.now();
    for (let i = 0; i < k; i++) await fs.writeFile("bench/datei.bin", b);
    const schreiben = (performance.now() - t) / k;
    t = performance.now();
    for (let i = 0; i < k; i++) {
      const g = await fs.readFile("bench/datei.bin");
      if (g.length !== b.length) throw "falsche Länge";
    }
    const lesen = (performance.now() - t) / k;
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
  window.__bench = async (n, k) => {
    ${fuellen("n")}
    let t = performance.now();
    for (let i = 0; i < k; i++) await hoch(b);
    const schreiben = (performance.now() - t) / k;
    t = performance.now();
    for (let i = 0; i < k; i++) {
      const g = await runter(b.length);
      if (g.length !== b.length) throw "falsche Länge";
    }
    const lesen = (performance.now() - t) / k;
    return [schreiben, lesen];
  };`;

let fehler = 0;
const heimE = frischesHeim(), heimL = frischesHeim(), heimO = frischesHeim();
let echt = null, leer = null, ohne = null;
try {
  echt = await Sitzung.starten(heimE);
  // A copy of the program with no extension folder beside it: the chunked path.
  copyFileSync(join(projekt, "build", "lorvo-desktop"), join(heimO.pfad, "lorvo-desktop"));
  ohne = await Sitzung.starten(heimO, { programm: join(heimO.pfad, "lorvo-desktop") });
  await ohne.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000);
  // Its reads stop at 16 MiB: only its writes are measured.
  await ohne.ausfuehren(`await LorvoHuelle.rufe("ordner_wurzel", {});
    window.__bench = async (n, k) => {
      ${fuellen("n")}
      const t = performance.now();
      for (let i = 0; i < k; i++) await LorvoHuelle.filesystem.writeFile("bench/datei.bin", b);
      return [(performance.now() - t) / k, 0];
    }; return true;`);
  leer = await Sitzung.starten(heimL, { programm: join(projekt, "build", "bench_leere_sicht") });
  await echt.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000);
  await leer.warteAuf("document.readyState === 'complete' && typeof window.__lorvoKanal === 'function'", 15000);
  const ordner = await echt.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).pfad;`);
  await echt.ausfuehren(`${echtVorbereiten} return true;`);
  await leer.ausfuehren(`${leerVorbereiten} return true;`);
  for (const [mib, runden, mal] of groessen) {
    const n = mib << 20;
    const z = { seiteS: [], seiteL: [], ohneS: [], leerS: [], leerL: [], diskS: [], diskL: [], handS: [] };
    const lasten = [];
    const programme = [
      async () => {
        const [ps, pl] = await echt.ausfuehren(`return await window.__bench(${n}, ${mal});`);
        z.seiteS.push(ps), z.seiteL.push(pl);
      },
      async () => {
        const [bs, bl] = await leer.ausfuehren(`return await window.__bench(${n}, ${mal});`);
        z.leerS.push(bs), z.leerL.push(bl);
      },
      async () => {
        const [ds, dl, dh] = execFileSync(join(projekt, "build", "bench_ordner_dateien"), ["grundlinie", ordner, String(n), String(mal)])
          .toString().trim().split(" ").map(Number);
        z.diskS.push(ds), z.diskL.push(dl), z.handS.push(dh);
      },
      async () => {
        const [os] = await ohne.ausfuehren(`return await window.__bench(${n}, ${mal});`);
        z.ohneS.push(os);
      },
    ];
    // Orders of four programs: each takes every place equally often.
    const reihen = [[0, 1, 2, 3], [1, 2, 3, 0], [2, 3, 0, 1], [3, 0, 1, 2], [3, 2, 1, 0], [0, 3, 2, 1], [1, 0, 3, 2], [2, 1, 0, 3]];
    for (let r = 0; r < runden; r++) {
      for (const i of reihen[r % reihen.length]) await programme[i]();
      lasten.push(last());
    }
    const lastText = `load ${lasten[0]}..${lasten[lasten.length - 1]}`;
    for (const [was, ps, bs, ds, disk] of [
      ["writeFile", median(z.seiteS), median(z.leerS), median(z.diskS), "write+fsync"],
      ["readFile", median(z.seiteL), median(z.leerL), median(z.diskL), "read"],
    ]) {
      const mbs = (ms) => ((mib * 1.048576) / (ms / 1000)).toFixed(0);
      console.log(
        `${String(mib).padStart(2)} MiB ${was}: page ${ps.toFixed(1)} ms (${mbs(ps)} MB/s), bare transport ${bs.toFixed(1)} ms (${mbs(bs)} MB/s), ${disk} ${ds.toFixed(1)} ms`,
      );
      console.log(`RATIO\t${was} ${mib} MiB, speed vs bare transport (goal >= 0.85)\t${(bs / ps).toFixed(2)}\t${lastText}`);
      console.log(`RATIO\t${was} ${mib} MiB, speed vs bare transport + ${disk} one after the other\t${((bs + ds) / ps).toFixed(2)}\t${lastText}`);
      console.log(`RATIO\t${was} ${mib} MiB, time vs ${disk}\t${(ps / ds).toFixed(2)}\t${lastText}`);
    }
    // Writes: the channel against the disk, the chunked path against its transport.
    const [ps, os, bs, ds, hs] = [z.seiteS, z.ohneS, z.leerS, z.diskS, z.handS].map(median);
    console.log(`${String(mib).padStart(2)} MiB writeFile without the extension (chunks) ${os.toFixed(1)} ms, safe replace by hand ${hs.toFixed(1)} ms`);
    console.log(`RATIO\twriteFile ${mib} MiB through the channel, time vs write+fsync (goal <= 1.3 at 64 MiB)\t${(ps / ds).toFixed(2)}\t${lastText}`);
    console.log(`RATIO\twriteFile ${mib} MiB through the channel, time vs the same steps by hand (goal <= 1.2 at 1 MiB)\t${(ps / hs).toFixed(2)}\t${lastText}`);
    console.log(`RATIO\twriteFile ${mib} MiB in chunks, speed vs bare chunk transport (goal >= 0.85)\t${(bs / os).toFixed(2)}\t${lastText}`);
  }
  // The host's peak for one 64 MiB write and one read: the page's bytes come and
  // go while the peak is taken, measured from where the host stood before.
  const pid = echt.programm();
  const n = 64 << 20;
  await echt.ausfuehren(`${fuellen(n)} window.__gross = b; return true;`);
  for (const [was, aktion] of [
    ["writeFile", `await LorvoHuelle.filesystem.writeFile("bench/speicher.bin", window.__gross);`],
    ["readFile", `const g = await LorvoHuelle.filesystem.readFile("bench/speicher.bin"); if (g.length !== ${n}) throw "falsche Länge";`],
  ]) {
    spitzeZuruecksetzen(pid);
    const vorher = speicher(pid);
    await echt.ausfuehren(`${aktion} return true;`);
    const nachher = speicher(pid);
    const anstieg = nachher.spitze - vorher.rss;
    console.log(`${was} 64 MiB: host resident before ${(vorher.rss / 1048576).toFixed(0)} MiB, peak ${(nachher.spitze / 1048576).toFixed(0)} MiB`);
    console.log(`RATIO\t${was} 64 MiB, host peak rise vs bytes moved (goal <= 2 + 64 MiB)\t${(anstieg / n).toFixed(2)}\tload ${last()}`);
  }
} catch (e) {
  console.error("Lorvo-Desktop: bench ordner_dateien:", e);
  fehler = 1;
} finally {
  if (echt) await echt.beenden();
  if (leer) await leer.beenden();
  if (ohne) await ohne.beenden();
  heimE.weg();
  heimL.weg();
  heimO.weg();
  anzeigeBeenden();
}

// How long the page's small commands wait behind a read, through the
// extension's channel and through the command scheme (a copy of the program
// without the extension): the longest of back-to-back ordner_stat calls while
// the read runs (goal <= 1 s). The scheme refuses a 512 MiB read with its
// limit, so its time against the channel's is taken at the largest size it
// serves, 16 MiB.
{
  const { copyFileSync, mkdirSync, openSync, closeSync, ftruncateSync, writeSync } = await import("node:fs");
  const MiB = 1 << 20;
  const gross = 512 * MiB, grenze = 16 * MiB;
  // One read beside back-to-back stats: [ms, longest stat ms, stats, what the read gave].
  const lauf = (name, n) => `
    const fs = LorvoHuelle.filesystem;
    await fs.stat("warten/${name}");
    let fertig = false, laengste = 0, anzahl = 0, ergebnis = null;
    const t0 = performance.now();
    const lesen = fs.readFile("warten/${name}").then(
      (b) => { ergebnis = b.length === ${n} ? "gelesen" : "falsche Länge " + b.length; },
      (e) => { ergebnis = String(e); }).finally(() => { fertig = true; });
    while (!fertig) {
      const t = performance.now();
      await fs.stat("warten/${name}");
      laengste = Math.max(laengste, performance.now() - t);
      anzahl++;
    }
    await lesen;
    return [performance.now() - t0, laengste, anzahl, ergebnis];`;
  const heimK = frischesHeim(), heimS = frischesHeim();
  let kanal = null, schema = null;
  try {
    copyFileSync(join(projekt, "build", "lorvo-desktop"), join(heimS.pfad, "lorvo-desktop"));
    kanal = await Sitzung.starten(heimK);
    schema = await Sitzung.starten(heimS, { programm: join(heimS.pfad, "lorvo-desktop") });
    const ergebnisse = {};
    for (const [weg, s] of [["channel", kanal], ["scheme", schema]]) {
      await s.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000);
      const ordner = join(await s.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).pfad;`), "warten");
      mkdirSync(ordner, { recursive: true });
      for (const [name, n] of [["gross.bin", gross], ["grenze.bin", grenze]]) {
        const fd = openSync(join(ordner, name), "w");
        ftruncateSync(fd, n);
        for (let i = 0; i < n; i += MiB) writeSync(fd, Buffer.from([1]), 0, 1, i);
        closeSync(fd);
      }
      for (const [name, n, runden] of [["gross.bin", gross, 3], ["grenze.bin", grenze, 7]]) {
        const r = [];
        for (let i = 0; i < runden; i++) r.push(await s.ausfuehren(lauf(name, n)));
        const e = { lesen: median(r.map((x) => x[0])), warten: Math.max(...r.map((x) => x[1])), stats: median(r.map((x) => x[2])), was: [...new Set(r.map((x) => x[3]))].join(" | ") };
        ergebnisse[weg + n] = e;
        const mib = n / MiB;
        console.log(`${mib} MiB read through the ${weg}: ${e.lesen.toFixed(0)} ms (${e.was}), longest ordner_stat wait ${e.warten.toFixed(0)} ms over ${e.stats} calls`);
        console.log(`RATIO\tlongest small-command wait during a ${mib} MiB read, ${weg}, in s (goal <= 1)\t${(e.warten / 1000).toFixed(2)}\tload ${last()}`);
      }
    }
    console.log(`RATIO\t16 MiB read time, scheme vs channel (goal <= 2)\t${(ergebnisse["scheme" + grenze].lesen / ergebnisse["channel" + grenze].lesen).toFixed(2)}\tload ${last()}`);
  } catch (e) {
    console.error("Lorvo-Desktop: bench ordner_dateien (waiting behind a read):", e);
    fehler = 1;
  } finally {
    if (kanal) await kanal.beenden();
    if (schema) await schema.beenden();
    heimK.weg();
    heimS.weg();
    anzeigeBeenden();
  }
}
process.exit(fehler);
