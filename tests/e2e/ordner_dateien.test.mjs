// Files of the open folder through the real page: raw bytes both ways,
// confinement, and the watcher's report reaching the folder capsule.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, existsSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { bereiteSitzung, anzeigeBeenden, warte, rundreise } from "./harness.mjs";

after(anzeigeBeenden);


test("files of the open folder through the page", async (t) => {
  const { s, heim, wurzel } = await bereiteSitzung(t);
  await s.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle && !!window.LorvoOrdner", 15000);
  assert.equal(wurzel, realpathSync(join(heim.pfad, "Documents", "Lorvo")));

  await t.test("0 bytes, all 256 values and 50 MB arrive on disk unchanged and read back", async () => {
    for (const [name, n] of [["leer.bin", 0], ["alle.bin", 256], ["Kurs/Aufnahme ä.bin", 50_000_000]]) {
      const { size, gleich, mtimeGleich } = await rundreise(s, wurzel, name, n);
      assert.deepEqual({ size, gleich, mtimeGleich }, { size: n, gleich: true, mtimeGleich: true }, name);
    }
  });

  await t.test("paths that leave the folder are refused and write nothing", async () => {
    const r = await s.ausfuehren(`
      const fs = LorvoHuelle.filesystem;
      const aus = [];
      for (const p of ["../draussen.txt", "a/../../x", "/..", "c:/x"]) {
        try { await fs.writeFile(p, new Uint8Array([1])); aus.push("geschrieben"); }
        catch (e) { aus.push(String(e)); }
      }
      return aus;`);
    assert.deepEqual(r, [
      "Pfad nicht erlaubt: ../draussen.txt",
      "Pfad nicht erlaubt: a/../../x",
      "Pfad nicht erlaubt: ..",
      "Pfad nicht erlaubt: c:/x",
    ]);
    assert.equal(existsSync(join(wurzel, "..", "draussen.txt")), false);
  });

  await t.test("a change by another program reaches the folder capsule once", async () => {
    // The capsule started the watcher at its first write above; let the echo of
    // the page's own writes pass its quiet time first.
    await warte(1600);
    await s.ausfuehren(`
      window.__berichte = [];
      addEventListener("lorvo-ordner-einlesen", (e) => window.__berichte.push(e.detail));
      await LorvoHuelle.ordnerBeobachten();`);
    writeFileSync(join(wurzel, "von aussen.md"), "# neu");
    writeFileSync(join(wurzel, ".versteckt"), "x");
    await s.warteAuf("window.__berichte.length > 0", 10000);
    await warte(1600);
    const berichte = await s.ausfuehren(`return window.__berichte;`);
    assert.deepEqual(berichte, [{ grund: "beobachter", info: { n: 1, pfade: ["von aussen.md"] } }]);
  });
});
