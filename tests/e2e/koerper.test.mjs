// A hostile body through a real fetch of the app's page: the host refuses it
// and lives on.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Sitzung, frischesHeim, anzeigeBeenden } from "./harness.mjs";

after(anzeigeBeenden);

test("a body nested 100 000 deep is refused and the host still answers", async (t) => {
  const heim = frischesHeim();
  const s = await Sitzung.starten(heim);
  t.after(async () => {
    await s.beenden();
    heim.weg();
  });
  assert.equal(await s.adresse(), "lorvo://localhost/app.html");
  const r = await s.ausfuehren(`
    const n = 100000;
    const body = '{"path":"","epoche":' + "[".repeat(n) + "]".repeat(n) + "}";
    const a = await fetch("ipc://localhost/ordner_stat", {
      method: "POST",
      headers: { "content-type": "application/json", "x-lorvo-bruecke": "1" },
      body,
    });
    return { status: a.status, text: await a.text() };`);
  assert.deepEqual(r, { status: 400, text: "Ungültige Argumente für Befehl ordner_stat: zu tief verschachtelt" });

  assert.equal(await s.ausfuehren(`return await window.__LORVO_SCHALE__.invoke("beenden_bereit", {nr: 7});`), false);
  const wurzel = await s.ausfuehren(`return await window.__LORVO_SCHALE__.invoke("ordner_wurzel", {});`);
  assert.equal(wurzel.erreichbar, true, JSON.stringify(wurzel));
  const stat = await s.ausfuehren(`return await window.__LORVO_SCHALE__.invoke("ordner_stat", {path: ""});`);
  assert.equal(stat.type, "directory", JSON.stringify(stat));
});
