// Host events reach only the app's own pages, whatever document the window shows.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { bereiteSitzung, anzeigeBeenden, warte } from "./harness.mjs";

after(anzeigeBeenden);

const bereit = "document.readyState === 'complete' && !!window.LorvoHuelle && !!window.LorvoOrdner";

test("folder events go to the own page only", async (t) => {
  const { s, wurzel } = await bereiteSitzung(t);
  await s.warteAuf(bereit, 15000);
  await s.ausfuehren(`return await LorvoHuelle.rufe("ordner_beobachten", {});`);
  let nr = 0;

  for (const fremd of ["about:blank", "data:text/html,<p>fremd</p>"]) {
    await t.test(`a script on ${fremd.slice(0, 11)} that defines the delivery hook receives nothing`, async () => {
      await s.navigieren(fremd);
      assert.equal(await s.adresse(), fremd);
      await s.ausfuehren(`
        window.__fremd = [];
        window.__lorvoZustellen = (ereignis, nutzlast) => window.__fremd.push([ereignis, nutzlast]);
        return true;`);
      writeFileSync(join(wurzel, `Geheim ${++nr}.md`), "geheim");
      await warte(2500);
      assert.deepEqual(await s.ausfuehren(`return window.__fremd;`), []);
    });
  }

  await t.test("the own page still gets every event", async () => {
    await s.navigieren("lorvo://localhost/app.html");
    await s.warteAuf(bereit, 15000);
    await s.ausfuehren(`
      window.__eigen = [];
      await window.__LORVO_SCHALE__.listen("lorvo-ordner", (e) => window.__eigen.push(e.payload));
      await LorvoHuelle.rufe("ordner_beobachten", {});
      return true;`);
    writeFileSync(join(wurzel, "Eigen.md"), "eigen");
    await s.warteAuf("window.__eigen.length > 0", 10000);
    assert.deepEqual(await s.ausfuehren(`return window.__eigen;`), [{ n: 1, pfade: ["Eigen.md"] }]);
  });
});
