// Start to first paint of app.html and the command round trip, each against a
// bare WebKitGTK program (bench/leere_sicht.cpp) that shows the same www/
// through a scheme and is started the same way, through WebDriver.
//   node bench/seite.mjs [start|runde]   one of the two, or both
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden, wurzel } from "../tests/e2e/harness.mjs";

const runden = Number(process.env.LORVO_BENCH_RUNDEN || 5);
const leereSicht = join(wurzel, "build", "bench_leere_sicht");
const welche = process.argv[2] || "alle";
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

async function mitSitzung(programm, arbeit) {
  const heim = frischesHeim();
  const s = await Sitzung.starten(heim, programm ? { programm } : {});
  try {
    return await arbeit(s);
  } finally {
    await s.beenden();
    heim.weg();
  }
}

// From the driver's launch request, which starts the program, to the first contentful paint.
const erstesBild = (programm) =>
  mitSitzung(programm, async (s) => {
    await s.warteAuf("performance.getEntriesByType('paint').some(e => e.name === 'first-contentful-paint')", 20000);
    const fcp = await s.ausfuehren(
      `const f = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint'); return performance.timeOrigin + f.startTime;`);
    return fcp - s.sitzungsStart;
  });

// One batch of calls, per call in ms.
const stapel = (s, aufruf, n) =>
  s.ausfuehren(`
    const ruf = ${aufruf};
    const t0 = performance.now();
    for (let i = 0; i < ${n}; i++) await ruf();
    return (performance.now() - t0) / ${n};`);
const echtRuf = `() => window.__LORVO_SCHALE__.invoke("beenden_bereit", { nr: 999 })`;
const echoRuf = `async () => (await fetch("ipc://localhost/echo", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ nr: 999 }) })).json()`;

let fehler = 0;
async function teil(name, arbeit) {
  try {
    await arbeit();
  } catch (e) {
    console.error(`Lorvo-Desktop: bench ${name}:`, e);
    fehler = 1;
  }
}

if (welche === "alle" || welche === "start") {
  await teil("start", async () => {
    const echt = [], leer = [];
    // The order alternates so that neither program always starts with warm caches.
    for (let i = 0; i < runden; i++) {
      if (i % 2 === 0) {
        leer.push(await erstesBild(leereSicht));
        echt.push(await erstesBild(null));
      } else {
        echt.push(await erstesBild(null));
        leer.push(await erstesBild(leereSicht));
      }
    }
    console.log(`start to first paint: lorvo ${median(echt).toFixed(0)} ms, bare window ${median(leer).toFixed(0)} ms`);
    console.log(`RATIO\tstart to first paint vs bare window\t${(median(echt) / median(leer)).toFixed(2)}`);
  });
}

if (welche === "alle" || welche === "runde") {
  await teil("runde", async () => {
    // Both programs run side by side and take turns, so a change of the machine's
    // load falls on both alike.
    await mitSitzung(null, (echtS) =>
      mitSitzung(leereSicht, async (leerS) => {
        await leerS.warteAuf("document.readyState === 'complete'", 15000);
        await stapel(echtS, echtRuf, 200);
        await stapel(leerS, echoRuf, 200);
        const echt = [], leer = [];
        for (let r = 0; r < 15; r++) {
          echt.push(await stapel(echtS, echtRuf, 200));
          leer.push(await stapel(leerS, echoRuf, 200));
        }
        console.log(`command round trip: lorvo ${median(echt).toFixed(3)} ms, bare ipc:// echo ${median(leer).toFixed(3)} ms`);
        console.log(`RATIO\tcommand round trip vs bare echo (goal <= 1.1)\t${(median(echt) / median(leer)).toFixed(2)}`);
      }),
    );
  });
}
anzeigeBeenden();
process.exit(fehler);
