// The storage check across real starts: the web view's own IndexedDB vanishes
// between two runs, and the next start reports it once.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Sitzung, direktStarten, fensterDa, frischesHeim, anzeigeBeenden, mitFrist, warte, zeit } from "./harness.mjs";

after(anzeigeBeenden);

const frage = `return await window.__LORVO_SCHALE__.invoke("speicher_wache", {});`;

function schnappschuss(heim) {
  return JSON.parse(readFileSync(join(heim.daten, "speicher-wache.json"), "utf8"));
}

test("a real loss is reported on standard error, in the log and to the page, once", async () => {
  const heim = frischesHeim();
  const idb = join(heim.daten, "webview", "databases", "indexeddb", "v1", "lorvo_localhost_0");
  try {
    // 1: the page stores something in its database.
    let s = await Sitzung.starten(heim);
    try {
      assert.equal(await s.ausfuehren(frage), null);
      await s.ausfuehren(`
        const db = await new Promise((ok, no) => {
          const q = indexedDB.open("lorvo-probe", 1);
          q.onupgradeneeded = () => q.result.createObjectStore("s");
          q.onsuccess = () => ok(q.result);
          q.onerror = () => no(q.error);
        });
        await new Promise((ok, no) => {
          const t = db.transaction("s", "readwrite");
          t.objectStore("s").put("wert", "k");
          t.oncomplete = ok;
          t.onerror = () => no(t.error);
        });
        db.close();`);
    } finally {
      await s.beenden();
    }
    const gespeichert = () => existsSync(idb) && readdirSync(idb).some((d) => existsSync(join(idb, d, "IndexedDB.sqlite3")));
    for (const bis = Date.now() + zeit(5000); !gespeichert() && Date.now() < bis; ) await warte(100);

    // 2: a start measures it and quits through the handshake, once it runs its
    // loop (its window is there).
    const lauf = await direktStarten(heim);
    try {
      await fensterDa("Lorvo", 60000, lauf.proc.pid);
      lauf.proc.kill("SIGTERM");
      assert.deepEqual(await mitFrist(lauf.ende, 10000, "das Ende des Programms"), { code: 0, signal: null });
    } finally {
      await lauf.beenden();
    }
    const vorher = schnappschuss(heim);
    assert.equal(vorher.idb, 1, JSON.stringify(vorher));
    assert.ok(!lauf.stderr.includes("VERLUST"), lauf.stderr);

    // The web view's storage goes missing.
    rmSync(join(heim.daten, "webview"), { recursive: true, force: true });

    // 3: reported everywhere.
    s = await Sitzung.starten(heim);
    let antwort;
    try {
      antwort = await s.ausfuehren(frage);
    } finally {
      await s.beenden();
    }
    const protokoll = join(heim.daten, "speicher-wache.log");
    const zeilen = readFileSync(protokoll, "utf8").split("\n");
    assert.equal(zeilen.length, 2);
    assert.match(zeilen[0], new RegExp(`^\\d+ VERLUST: beim Start ${vorher.zeit} lagen 1 IndexedDB-Datenbanken \\(localStorage: (true|false)\\) in ${heim.daten.replace(/[.]/g, "\\.")}, jetzt 0 \\(localStorage: false\\)$`));
    assert.ok(s.stderr.includes(`Lorvo-Desktop Speicherwache: ${zeilen[0]}\n\n`), s.stderr);
    assert.deepEqual(antwort.vorher, vorher);
    assert.equal(antwort.jetzt.idb, 0);
    assert.equal(antwort.jetzt.ordner, heim.daten);
    assert.equal(antwort.protokoll, protokoll);

    // 4: the next start has nothing to report.
    s = await Sitzung.starten(heim);
    try {
      assert.equal(await s.ausfuehren(frage), null);
    } finally {
      await s.beenden();
    }
    assert.equal(readFileSync(protokoll, "utf8"), zeilen[0] + "\n");
  } finally {
    heim.weg();
  }
});
