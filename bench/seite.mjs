// Start to first paint of app.html in the real program versus a bare WebKitGTK
// window showing the same page from memory, and the command round trip
// through the real page with the host's share of it.
import { spawn, execFileSync } from "node:child_process";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeige, anzeigeBeenden, wurzel, warte } from "../tests/e2e/harness.mjs";

const runden = Number(process.env.LORVO_BENCH_RUNDEN || 5);


const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

async function echt() {
  const heim = frischesHeim();
  const s = await Sitzung.starten(heim);
  try {
    await s.warteAuf("performance.getEntriesByType('paint').some(e => e.name === 'first-contentful-paint')");
    const fcp = await s.ausfuehren(
      `const f = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint'); return performance.timeOrigin + f.startTime;`);
    // From the driver's launch request, which starts the program.
    return fcp - s.sitzungsStart;
  } finally {
    await s.beenden();
    heim.weg();
  }
}

async function leer() {
  const start = Date.now();
  const proc = spawn(join(wurzel, "build", "bench_leere_sicht"), [], {
    env: { ...process.env, DISPLAY: await anzeige(), GSETTINGS_BACKEND: "memory" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  const fcp = await new Promise((ok) => proc.stdout.once("data", (d) => ok(Number(String(d).trim()))));
  const t = fcp - start;
  proc.kill();
  await warte(200);
  return t;
}

const echtZeiten = [], leerZeiten = [];
for (let i = 0; i < runden; i++) {
  leerZeiten.push(await leer());
  echtZeiten.push(await echt());
}
console.log(`start to first paint: lorvo ${median(echtZeiten).toFixed(0)} ms, bare web view ${median(leerZeiten).toFixed(0)} ms, ratio ${(median(echtZeiten) / median(leerZeiten)).toFixed(2)}`);

{
  const heim = frischesHeim();
  const s = await Sitzung.starten(heim);
  try {
    const n = 2000;
    const ms = await s.ausfuehren(`
      const b = window.__LORVO_SCHALE__;
      for (let i = 0; i < 100; i++) await b.invoke("beenden_bereit", {nr: 999});
      const t0 = performance.now();
      for (let i = 0; i < ${n}; i++) await b.invoke("beenden_bereit", {nr: 999});
      return (performance.now() - t0) / ${n};`);
    const host = Number(execFileSync(join(wurzel, "build", "bench_befehl")).toString()) / 1000;
    console.log(`command round trip: ${ms.toFixed(3)} ms; host dispatch ${host.toFixed(4)} ms, host share ${((100 * host) / ms).toFixed(2)} %`);
  } finally {
    await s.beenden();
    heim.weg();
  }
}
anzeigeBeenden();
process.exit(0);
