// One running instance per user: whatever happens to the lock files, whichever
// of its folders a start shares with the running one, however busy that one's
// start-up is, and only between processes of one user.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, existsSync, lstatSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";
import { anzeige, anzeigeBeenden, direktStarten, frischesHeim, mitFrist, warte, zeit } from "./harness.mjs";

after(anzeigeBeenden);

const fremd = 65534;
const sperre = "instanz.lock";

// The program's own lines (GTK may add its warnings).
const eigene = (text) => text.split("\n").filter((z) => z.startsWith("Lorvo-Desktop: "));

// Polls until `bedingung` holds; fails with `was` (a text, or a function that
// says it then) after `frist` ms (stretched by the factor).
async function bis(bedingung, frist, was) {
  frist = zeit(frist);
  const ende = Date.now() + frist;
  for (;;) {
    if (await bedingung()) return;
    if (Date.now() > ende) throw new Error(`Zeit abgelaufen nach ${frist} ms: ${typeof was === "function" ? was() : was}`);
    await warte(20);
  }
}

// The process ids of the mapped top-level windows on the display, one entry a
// window (GTK's unmapped leader window does not count).
async function fensterPids() {
  const env = { ...process.env, DISPLAY: await anzeige() };
  const baum = spawnSync("xwininfo", ["-root", "-children"], { env }).stdout.toString();
  const pids = [];
  for (const [, id] of baum.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
    const info = spawnSync("xwininfo", ["-id", id], { env }).stdout.toString();
    if (!/Map State: IsViewable/.test(info)) continue;
    const pid = spawnSync("xprop", ["-id", id, "_NET_WM_PID"], { env }).stdout.toString().match(/= (\d+)/);
    if (pid) pids.push(Number(pid[1]));
  }
  return pids;
}
const fensterVon = async (lauf) => (await fensterPids()).filter((p) => p === lauf.proc.pid).length;

// A start that ends before its window fails the wait at once, with what it wrote.
async function erstesFenster(lauf) {
  const beendet = () => lauf.proc.exitCode !== null || lauf.proc.signalCode !== null;
  await bis(async () => beendet() || (await fensterVon(lauf)) === 1, 30000, () => `das Fenster von ${lauf.proc.pid}: ${lauf.stderr}`);
  if (beendet()) throw new Error(`${lauf.proc.pid} endete ohne Fenster (${lauf.proc.exitCode ?? lauf.proc.signalCode}): ${lauf.stderr}`);
}

async function ende(lauf, was) {
  return await mitFrist(lauf.ende, 15000, was).catch((e) => {
    lauf.proc.kill("SIGKILL");
    throw e;
  });
}

async function beenden(lauf) {
  if (lauf.proc.exitCode !== null || lauf.proc.signalCode !== null) return;
  lauf.proc.kill("SIGTERM");
  await mitFrist(lauf.ende, 10000, "das Ende einer Instanz").catch(() => lauf.proc.kill("SIGKILL"));
}

// A lock file that another process holds and that names its socket's folder.
function gehalten(pfad) {
  if (!existsSync(pfad) || !lstatSync(pfad).isFile()) return false;
  if (!/^\/.*\n$/.test(readFileSync(pfad, "utf8"))) return false;
  return spawnSync("flock", ["-n", pfad, "true"]).status === 1;
}

// ---- the lock files while the first instance runs

const eingriffe = [
  ["deleted", (p) => rmSync(p)],
  ["renamed over", (p) => {
    writeFileSync(p + ".neu", "anders\n");
    renameSync(p + ".neu", p);
  }],
  ["replaced by another file", (p) => {
    rmSync(p);
    writeFileSync(p, "");
  }],
];
const orte = [
  ["configuration", (heim) => [heim.konfig]],
  ["data", (heim) => [heim.daten]],
  ["configuration and data", (heim) => [heim.konfig, heim.daten]],
];

for (const [eingriff, anwenden] of eingriffe) {
  for (const [ort, ordner] of orte) {
    test(`the ${ort} lock ${eingriff} while the first runs: a second start hands over and one window is left`, async () => {
      const heim = frischesHeim();
      let erste, zweite;
      try {
        erste = await direktStarten(heim);
        await erstesFenster(erste);
        const pfade = ordner(heim).map((o) => join(o, sperre));
        const vorher = pfade.map((p) => lstatSync(p).ino);
        for (const p of pfade) anwenden(p);
        zweite = await direktStarten(heim, { args: ["egal"] });
        assert.deepEqual(await ende(zweite, "das Ende der zweiten Instanz"), { code: 0, signal: null }, zweite.stderr);
        assert.deepEqual(eigene(zweite.stderr), [], "handed over");
        assert.equal(erste.proc.exitCode, null, "the first instance keeps running");
        assert.equal(await fensterVon(erste), 1);
        // The holder made and locked its file again.
        for (const [i, p] of pfade.entries())
          await bis(() => gehalten(p) && lstatSync(p).ino !== vorher[i], 10000, `${p} gehalten`);
      } finally {
        if (zweite) await beenden(zweite);
        if (erste) await beenden(erste);
        heim.weg();
      }
    });
  }
}

// ---- which folders a start shares with the running instance

const faelle = [
  { name: "the configuration folder alone differs", anders: ["XDG_CONFIG_HOME"], zwei: false },
  { name: "the data folder alone differs", anders: ["XDG_DATA_HOME"], zwei: false },
  // Wholly separate folders (the runtime folder too, where the socket lies).
  { name: "all folders differ", anders: ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"], zwei: true },
];

for (const f of faelle) {
  test(`${f.name}: ${f.zwei ? "two instances run" : "the second start hands over and ends with 0"}`, async () => {
    const heim = frischesHeim();
    let erste, zweite;
    try {
      const env = {};
      for (const v of f.anders) {
        env[v] = join(heim.pfad, "anders", v);
        mkdirSync(env[v], { recursive: true, mode: 0o700 });
      }
      erste = await direktStarten(heim);
      await erstesFenster(erste);
      zweite = await direktStarten(heim, { env, args: ["egal"] });
      if (f.zwei) {
        await erstesFenster(zweite);
        assert.equal(zweite.proc.exitCode, null, zweite.stderr);
      } else {
        assert.deepEqual(await ende(zweite, "das Ende der zweiten Instanz"), { code: 0, signal: null }, zweite.stderr);
        assert.deepEqual(eigene(zweite.stderr), [], "handed over");
      }
      assert.equal(erste.proc.exitCode, null, "the first instance keeps running");
      assert.equal(await fensterVon(erste), 1);
      assert.equal(await fensterVon(zweite), f.zwei ? 1 : 0);
    } finally {
      if (zweite) await beenden(zweite);
      if (erste) await beenden(erste);
      heim.weg();
    }
  });
}

// ---- starts during the first instance's own start-up

test("10 starts at once against a holder still starting are each answered", async () => {
  const heim = frischesHeim();
  let erste;
  const spaetere = [];
  try {
    // All on one CPU: the holder's start-up is as busy as it gets.
    erste = await direktStarten(heim, { cpu: 0 });
    await bis(() => gehalten(join(heim.konfig, sperre)), 30000, "die Sperre der ersten Instanz");
    for (let i = 0; i < 10; i++) spaetere.push(await direktStarten(heim, { cpu: 0, args: [`nr${i}`] }));
    const enden = await mitFrist(Promise.all(spaetere.map((l) => l.ende)), 60000, "das Ende der späteren Starts");
    for (const [i, e] of enden.entries()) {
      assert.deepEqual(e, { code: 0, signal: null }, spaetere[i].stderr);
      assert.deepEqual(eigene(spaetere[i].stderr), [], `start ${i} was answered`);
    }
    await erstesFenster(erste);
    const pids = await fensterPids();
    for (const l of spaetere) assert.ok(!pids.includes(l.proc.pid));
  } finally {
    for (const l of spaetere) if (l.proc.exitCode === null) l.proc.kill("SIGKILL");
    if (erste) await beenden(erste);
    heim.weg();
  }
});

// ---- the peer's user on both sides of the hand-over

// Runs node code as `uid`; as another user it keeps the right to pass folder
// permissions, so only the program's own check of the peer stands in its way.
function alsBenutzer(uid, code) {
  const fremde = uid === process.getuid() ? [] : ["setpriv", "--reuid", String(uid), "--regid", String(uid), "--clear-groups",
    "--inh-caps", "+dac_override", "--ambient-caps", "+dac_override"];
  const [befehl, ...argumente] = [...fremde, process.execPath, "-e", code];
  const proc = spawn(befehl, argumente, { stdio: ["ignore", "pipe", "pipe"] });
  const lauf = { proc, stdout: "", stderr: "" };
  proc.stdout.on("data", (d) => (lauf.stdout += d));
  proc.stderr.on("data", (d) => (lauf.stderr += d));
  lauf.ende = new Promise((ok) => proc.on("exit", (code) => ok(code)));
  return lauf;
}

for (const [wer, uid, angenommen] of [["our own user", process.getuid(), true], ["another user", fremd, false]]) {
  test(`the running instance takes a hand-over from ${wer}: ${angenommen}`, { skip: uid !== process.getuid() && process.getuid() !== 0 && "another user needs root" }, async () => {
    const heim = frischesHeim();
    let erste;
    try {
      erste = await direktStarten(heim);
      await erstesFenster(erste);
      const sock = join(heim.pfad, "run/lorvo-desktop/instanz.sock");
      const client = alsBenutzer(uid, `
        const c = require("net").createConnection(${JSON.stringify(sock)});
        let antwort = "";
        c.on("connect", () => c.end("/\\0lorvo-desktop\\0"));
        c.on("data", (d) => (antwort += d));
        c.on("error", () => {});
        c.on("close", () => console.log(JSON.stringify({ uid: process.getuid(), antwort })));`);
      await mitFrist(client.ende, 15000, "der Klient");
      assert.deepEqual(JSON.parse(client.stdout), { uid, antwort: angenommen ? "j" : "" }, client.stdout + client.stderr);
      assert.equal(erste.proc.exitCode, null);
    } finally {
      if (erste) await beenden(erste);
      heim.weg();
    }
  });

  test(`a second start hands over to a holder of ${wer}: ${angenommen}`, { skip: uid !== process.getuid() && process.getuid() !== 0 && "another user needs root" }, async () => {
    const heim = frischesHeim();
    let halter, hoerer, start;
    try {
      // The lock held by us, naming a private folder of ours, but whoever
      // listens there is the row's user.
      const ordner = join(heim.pfad, "sockel");
      mkdirSync(ordner, { mode: 0o700 });
      mkdirSync(heim.konfig, { recursive: true });
      writeFileSync(join(heim.konfig, sperre), ordner + "\n");
      halter = spawn("flock", ["-x", join(heim.konfig, sperre), "cat"], { stdio: ["pipe", "ignore", "ignore"] });
      await bis(() => gehalten(join(heim.konfig, sperre)), 10000, "die Sperre des Tests");
      const sock = join(ordner, "instanz.sock");
      // Each connection's bytes as a line, before any answer.
      hoerer = alsBenutzer(uid, `
        require("net").createServer((c) => {
          let erhalten = "";
          c.on("data", (d) => (erhalten += d));
          c.on("error", () => {});
          c.on("end", () => {
            console.log(JSON.stringify(erhalten));
            c.end("j");
          });
        }).listen(${JSON.stringify(sock)}, () => console.log("bereit"));`);
      await bis(() => hoerer.stdout.includes("bereit"), 10000, `der Hörer: ${hoerer.stderr}`);
      start = await direktStarten(heim, { args: ["egal"] });
      const e = await ende(start, "das Ende des Starts");
      const erhalten = hoerer.stdout.split("\n").slice(1).filter(Boolean).map((z) => JSON.parse(z));
      if (angenommen) {
        assert.deepEqual(e, { code: 0, signal: null }, start.stderr);
        assert.deepEqual(eigene(start.stderr), []);
        assert.ok(erhalten.some((d) => /\0egal\0$/.test(d)), JSON.stringify(erhalten));
      } else {
        // Nothing of the start reaches a stranger; it cannot run unguarded either.
        assert.notEqual(e.code, 0, start.stderr);
        assert.deepEqual(erhalten.filter((d) => d !== ""), []);
        assert.equal(eigene(start.stderr).length, 1, start.stderr);
        assert.match(eigene(start.stderr)[0], /nicht erreichbar/);
      }
    } finally {
      if (start) await beenden(start);
      if (hoerer) hoerer.proc.kill("SIGKILL");
      if (halter) halter.kill("SIGKILL");
      heim.weg();
    }
  });
}
