// Quitting the real program: the page's answer, the watchdog, a second start.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { join } from "node:path";
import { direktStarten, frischesHeim, anzeige, anzeigeBeenden, wurzel, warte } from "./harness.mjs";

after(anzeigeBeenden);

const zeile = "Lorvo-Desktop: Beenden ohne Bestätigung der Seite nach 2000 ms\n";

async function schliessen() {
  const r = spawnSync(join(wurzel, "build", "fenster_schliessen"), ["Lorvo"], { env: { ...process.env, DISPLAY: await anzeige() } });
  return r.status;
}

// Starts the program and waits until its window is there and the page had time to load.
async function gestartet(heim) {
  const lauf = await direktStarten(heim);
  await warte(3000);
  assert.equal(lauf.proc.exitCode, null, lauf.stderr);
  return lauf;
}

function kinder(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)]).toString().trim().split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

for (const [wie, ausloesen] of [
  ["closing the window", async (lauf) => assert.equal(await schliessen(), 0)],
  ["SIGTERM", async (lauf) => lauf.proc.kill("SIGTERM")],
]) {
  test(`${wie}: the page confirms and the program exits 0 at once`, async () => {
    const heim = frischesHeim();
    try {
      const lauf = await gestartet(heim);
      const start = Date.now();
      await ausloesen(lauf);
      const ende = await lauf.ende;
      assert.deepEqual(ende, { code: 0, signal: null });
      assert.ok(Date.now() - start < 1900, `took ${Date.now() - start} ms`);
      assert.ok(!lauf.stderr.includes("Beenden ohne"), lauf.stderr);
    } finally {
      heim.weg();
    }
  });
}

test("a hung page: the watchdog ends the program after 2000 ms with its line", async () => {
  const heim = frischesHeim();
  let angehalten = [];
  try {
    const lauf = await gestartet(heim);
    angehalten = kinder(lauf.proc.pid);
    for (const pid of angehalten) process.kill(pid, "SIGSTOP");
    const start = Date.now();
    assert.equal(await schliessen(), 0);
    assert.equal(await schliessen(), 0); // a second close while waiting changes nothing
    const ende = await lauf.ende;
    const dauer = Date.now() - start;
    assert.deepEqual(ende, { code: 0, signal: null });
    assert.ok(dauer >= 1950, `took ${dauer} ms`);
    assert.equal(lauf.stderr.split(zeile).length - 1, 1, lauf.stderr);
  } finally {
    for (const pid of angehalten) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    heim.weg();
  }
});

test("a second start hands over and exits 0 without setting anything up", async () => {
  const heim = frischesHeim();
  try {
    const erste = await gestartet(heim);
    const zweite = await direktStarten(heim, { args: ["egal", "--was"] });
    const ende = await Promise.race([zweite.ende, warte(5000).then(() => "läuft noch")]);
    assert.deepEqual(ende, { code: 0, signal: null });
    assert.equal(zweite.stderr, "");
    assert.equal(erste.proc.exitCode, null, "the first instance keeps running");
    erste.proc.kill("SIGTERM");
    assert.equal((await erste.ende).code, 0);
  } finally {
    heim.weg();
  }
});
