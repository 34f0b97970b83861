// Byte answers in pieces through the command scheme (no extension): the host
// holds an answer until each of its pieces was fetched once, whatever the page
// fetches twice, and holds at most eight answers at a time.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { bereiteSitzung, anzeigeBeenden } from "./harness.mjs";

after(anzeigeBeenden);

const MiB = 1 << 20;

// Raw requests as the bridge sends them: a read, and a later piece of one.
const rufe = `
  const kopf = { "x-lorvo-bruecke": "1" };
  async function lesen(pfad) {
    const r = await fetch("ipc://localhost/ordner_lesen", { method: "POST", body: JSON.stringify({ path: pfad }),
      headers: Object.assign({ "content-type": "application/json" }, kopf) });
    const n = (await r.arrayBuffer()).byteLength;
    const teile = r.headers.get("x-lorvo-teile");
    return { status: r.status, id: teile ? teile.split("/")[0] : null, anzahl: teile ? Number(teile.split("/")[1]) : 0, n };
  }
  async function teil(id, i) {
    const r = await fetch("ipc://localhost/ordner_lesen", { method: "POST", headers: Object.assign({ "x-lorvo-teil": id + "/" + i }, kopf) });
    return r.status === 200 ? (await r.arrayBuffer()).byteLength : r.status + " " + await r.text();
  }`;

test("the piece store counts pieces, not fetches, and holds at most eight answers", async (t) => {
  const { s, wurzel } = await bereiteSitzung(t, { ohneErweiterung: true });
  for (let i = 0; i < 10; i++) writeFileSync(join(wurzel, `d${i}.bin`), Buffer.alloc(2 * MiB, i));
  const abgelaufen = "410 Die Datei wird nicht mehr bereitgehalten — bitte noch einmal lesen";

  await t.test("a piece fetched twice keeps the answer until every piece came", async () => {
    const r = await s.ausfuehren(`${rufe}
      const a = await lesen("d0.bin");
      return [a.anzahl, await teil(a.id, 1), await teil(a.id, 1), await teil(a.id, 2), await teil(a.id, 3), await teil(a.id, 3)];`);
    assert.deepEqual(r, [4, 512 << 10, 512 << 10, 512 << 10, 512 << 10, abgelaufen]);
  });

  await t.test("a piece number equal to the count is refused, and the answer stays", async () => {
    const r = await s.ausfuehren(`${rufe}
      const a = await lesen("d1.bin");
      return [await teil(a.id, a.anzahl), await teil(a.id, 0), await teil(a.id, 1), await teil(a.id, 2), await teil(a.id, 3)];`);
    assert.deepEqual(r, [abgelaufen, abgelaufen, 512 << 10, 512 << 10, 512 << 10]);
  });

  await t.test("eight answers are held at once; the ninth waits for one of them to go", async () => {
    const r = await s.ausfuehren(`${rufe}
      const gehalten = [];
      for (let i = 2; i < 10; i++) gehalten.push(await lesen("d" + i + ".bin"));
      const neunte = await lesen("d0.bin");
      for (let i = 1; i < 4; i++) await teil(gehalten[0].id, i);
      const danach = await lesen("d0.bin");
      return [gehalten.map((g) => g.status), neunte.status, danach.status, danach.anzahl];`);
    assert.deepEqual(r, [[200, 200, 200, 200, 200, 200, 200, 200], 503, 200, 4]);
  });
});
