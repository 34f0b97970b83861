// Only the user or the automation driver ends the app; a page's window.close() does not.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Sitzung, frischesHeim, anzeigeBeenden, warte } from "./harness.mjs";

after(anzeigeBeenden);

function programm(treiber) {
  try {
    const pids = execFileSync("pgrep", ["-P", String(treiber), "-x", "lorvo-desktop"]).toString().trim().split("\n");
    return pids.filter(Boolean).map(Number)[0] ?? null;
  } catch {
    return null;
  }
}

function laeuft(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test("window.close() from the page keeps the app running; the driver's session close ends it", async () => {
  const heim = frischesHeim();
  const s = await Sitzung.starten(heim);
  try {
    await s.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000);
    const pid = programm(s.proc.pid);
    assert.ok(pid, "the driver started the program");
    await s.ausfuehren(`window.close(); await new Promise((r) => setTimeout(r, 100)); return true;`).catch(() => {});
    await warte(3000);
    assert.ok(laeuft(pid), "the program still runs");
    assert.ok(!s.stderr.includes("Beenden ohne"), s.stderr);
    assert.equal(await s.ausfuehren(`return location.href;`), "lorvo://localhost/app.html");

    await s.http("DELETE", `/session/${s.id}`);
    s.id = null;
    for (let i = 0; i < 50 && laeuft(pid); i++) await warte(100);
    assert.ok(!laeuft(pid), "the session close ended the program");
  } finally {
    await s.beenden();
    heim.weg();
  }
});
