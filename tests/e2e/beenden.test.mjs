// Quitting the real program: the page's answer, the watchdog, a second start.
// Every wait is bounded: a run that never reaches its window fails with a clear text.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  Sitzung,
  anhalten,
  binary,
  direktStarten,
  fensterDa,
  frischesHeim,
  anzeige,
  anzeigeBeenden,
  mitFrist,
  wurzel,
  warte,
  zeit,
} from "./harness.mjs";

after(anzeigeBeenden);

const zeile = "Lorvo-Desktop: Beenden ohne Bestätigung der Seite nach 2000 ms\n";

// Closes the window of this process, as a window manager's close button does.
async function schliessen(pid) {
  const r = spawnSync(join(wurzel, "build", "fenster_schliessen"), ["--pid", String(pid), "Lorvo"], {
    env: { ...process.env, DISPLAY: await anzeige() },
  });
  return r.status;
}

function kinder(pid, muster) {
  try {
    const args = ["-P", String(pid)];
    if (muster) args.push("-f", muster);
    return execFileSync("pgrep", args).toString().trim().split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// What a process that does not end is doing: its state and each thread's, where it waits.
function prozessZustand(pid) {
  const lesen = (pfad) => {
    try {
      return readFileSync(pfad, "utf8").trim();
    } catch (e) {
      return `(${e.code || e.message})`;
    }
  };
  const teile = [`/proc/${pid}/status:\n${lesen(`/proc/${pid}/status`)}`, `stack:\n${lesen(`/proc/${pid}/stack`)}`];
  let faeden = [];
  try {
    faeden = readdirSync(`/proc/${pid}/task`);
  } catch {}
  for (const t of faeden) {
    const stat = lesen(`/proc/${pid}/task/${t}/stat`);
    const zustand = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
    teile.push(`Faden ${t} ${lesen(`/proc/${pid}/task/${t}/comm`)} ${zustand} wchan=${lesen(`/proc/${pid}/task/${t}/wchan`)}\n${lesen(`/proc/${pid}/task/${t}/stack`)}`);
  }
  // The kernel's stacks end in poll for a loop that waits and for one that is
  // held in a nested wait alike; the program's own frames tell them apart.
  const gdb = spawnSync("gdb", ["-p", String(pid), "-batch", "-ex", "thread apply all bt 30"], { encoding: "utf8", timeout: 60000 });
  teile.push(`gdb:\n${gdb.error ? gdb.error.message : (gdb.stdout || "") + (gdb.stderr || "")}`);
  return teile.join("\n");
}

// Waits for a value that is there: not empty, when it is a list. `frist` is stretched by the factor.
async function warteBis(bedingung, frist, was) {
  const ende = Date.now() + zeit(frist);
  for (;;) {
    const wert = bedingung();
    if (Array.isArray(wert) ? wert.length > 0 : wert) return wert;
    if (Date.now() > ende) throw new Error(`Zeit abgelaufen nach ${zeit(frist)} ms: ${was}`);
    await warte(50);
  }
}

// Starts the program through the driver, which tells when the page is ready; a small
// wrapper keeps the program's exit code. Returns once the window is mapped and the
// page's seam listens.
async function gestartet(heim) {
  const codeDatei = join(heim.pfad, "exitcode");
  const huelle = join(heim.pfad, "lorvo-lauf.sh");
  writeFileSync(huelle, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${codeDatei}"\n`);
  chmodSync(huelle, 0o755);
  // The start ends what it started when it fails; the harness ends the rest with the file.
  const s = await Sitzung.starten(heim, { programm: huelle });
  try {
    await s.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 60000);
    const pid = await warteBis(
      () => kinder(s.proc.pid).flatMap((h) => kinder(h, "lorvo-desktop"))[0],
      5000,
      "der Prozess des Programms",
    );
    await fensterDa("Lorvo", 60000, pid);
    return {
      sitzung: s,
      pid,
      get stderr() {
        return s.stderr;
      },
      // The exit as the wrapper saw it.
      async ende(frist = 10000) {
        await warteBis(() => existsSync(codeDatei) && readFileSync(codeDatei, "utf8").endsWith("\n"), frist, "das Ende des Programms");
        const n = Number(readFileSync(codeDatei, "utf8"));
        return n > 128 ? { code: null, signal: n - 128 } : { code: n, signal: null };
      },
    };
  } catch (e) {
    await s.beenden();
    throw e;
  }
}

for (const [wie, ausloesen] of [
  ["closing the window", async (lauf) => assert.equal(await schliessen(lauf.pid), 0)],
  ["SIGTERM", async (lauf) => process.kill(lauf.pid, "SIGTERM")],
]) {
  test(`${wie}: the page confirms and the program exits 0 at once`, async () => {
    const heim = frischesHeim();
    let lauf;
    try {
      lauf = await gestartet(heim);
      const start = Date.now();
      await ausloesen(lauf);
      const ende = await lauf.ende();
      assert.deepEqual(ende, { code: 0, signal: null });
      // No watchdog line: the page's answer ended the program, whatever the machine's load.
      assert.ok(!lauf.stderr.includes("Beenden ohne"), `${lauf.stderr} (after ${Date.now() - start} ms)`);
    } finally {
      if (lauf) await lauf.sitzung.beenden();
      heim.weg();
    }
  });
}

test("a hung page: the watchdog ends the program after 2000 ms with its line", async () => {
  const heim = frischesHeim();
  let angehalten = [];
  let lauf;
  try {
    lauf = await gestartet(heim);
    angehalten = kinder(lauf.pid);
    await anhalten(angehalten);
    const start = Date.now();
    assert.equal(await schliessen(lauf.pid), 0);
    assert.equal(await schliessen(lauf.pid), 0); // a second close while waiting changes nothing
    const ende = await lauf.ende();
    const dauer = Date.now() - start;
    assert.deepEqual(ende, { code: 0, signal: null });
    assert.ok(dauer >= 1950, `took ${dauer} ms`);
    await warteBis(() => lauf.stderr.includes(zeile), 2000, "die Zeile des Wächters");
    assert.equal(lauf.stderr.split(zeile).length - 1, 1, lauf.stderr);
  } finally {
    for (const pid of angehalten) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    if (lauf) await lauf.sitzung.beenden();
    heim.weg();
  }
});

test("the watchdog's line is out before the exit: 20 runs pinned to one CPU", async () => {
  for (let nr = 1; nr <= 20; nr++) {
    const heim = frischesHeim();
    let web = [];
    const lauf = await direktStarten(heim, { cpu: 0 });
    try {
      await fensterDa("Lorvo", 60000, lauf.proc.pid);
      // The page cannot answer once its web process stands still.
      web = await warteBis(() => kinder(lauf.proc.pid, "WebKitWebProcess"), 15000, `Lauf ${nr}: der Web-Prozess`);
      await anhalten(web);
      lauf.proc.kill("SIGTERM");
      const ende = await mitFrist(lauf.ende, 10000, `Lauf ${nr}: das Ende des Programms`).catch((e) => {
        throw new Error(`${e.message}\nstderr:\n${lauf.stderr}\n${prozessZustand(lauf.proc.pid)}`);
      });
      assert.deepEqual(ende, { code: 0, signal: null }, `Lauf ${nr}`);
      assert.equal(lauf.stderr.split(zeile).length - 1, 1, `Lauf ${nr}: ${lauf.stderr}`);
    } finally {
      for (const pid of web) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
      await lauf.beenden();
      heim.weg();
    }
  }
});

test("a second start hands over and exits 0 without setting anything up", async () => {
  const heim = frischesHeim();
  let erste, zweite;
  try {
    erste = await gestartet(heim);
    zweite = await direktStarten(heim, { args: ["egal", "--was"] });
    const ende = await mitFrist(zweite.ende, 5000, "das Ende des zweiten Starts");
    assert.deepEqual(ende, { code: 0, signal: null });
    assert.equal(zweite.stderr, "");
    assert.ok(kinder(erste.pid).length >= 0 && existsSync(`/proc/${erste.pid}`), "the first instance keeps running");
    process.kill(erste.pid, "SIGTERM");
    assert.equal((await erste.ende()).code, 0);
  } finally {
    if (zweite) await zweite.beenden();
    if (erste) await erste.sitzung.beenden();
    heim.weg();
  }
});
