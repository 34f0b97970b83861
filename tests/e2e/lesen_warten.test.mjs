// A large read never holds up the page's other commands: a small command sent
// while the read's bytes are being copied into the page is answered before
// the read ends, and through the command scheme it waits behind little of it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, openSync, closeSync, ftruncateSync, writeSync } from "node:fs";
import { join } from "node:path";
import { anzeigeBeenden, bereiteSitzung } from "./harness.mjs";

after(anzeigeBeenden);

const MiB = 1 << 20;

// A file of n bytes with a mark at every MiB, made here, not through the page.
function datei(ordner, name, n) {
  mkdirSync(ordner, { recursive: true });
  const fd = openSync(join(ordner, name), "w");
  ftruncateSync(fd, n);
  for (let i = 0; i < n; i += MiB) writeSync(fd, Buffer.from([i / MiB & 255]), 0, 1, i);
  closeSync(fd);
}

// Whether every MiB mark came through.
const markenPruefen = `(b, n) => { if (b.length !== n) return false; for (let i = 0; i < n; i += ${MiB}) if (b[i] !== ((i / ${MiB}) & 255)) return false; return true; }`;

const sitzung = bereiteSitzung;

test("through the channel, a command sent once a read's copy runs answers before a longer read ends", async (t) => {
  const { s, wurzel } = await sitzung(t);
  assert.equal(await s.ausfuehren(`return typeof window.__lorvoKanal;`), "function");
  datei(join(wurzel, "gross"), "a.bin", 256 * MiB);
  datei(join(wurzel, "gross"), "b.bin", 512 * MiB);
  // Both reads are answered by the host about together; once the first is in
  // the page, the second's bytes are being copied into it, and a stat sent
  // then must not wait for that copy to end.
  const r = await s.ausfuehren(`
    const fs = LorvoHuelle.filesystem;
    const pruefen = ${markenPruefen};
    const folge = [];
    let stat = null;
    const a = fs.readFile("gross/a.bin").then((b) => {
      folge.push("a");
      stat = fs.stat("gross/a.bin").then(() => folge.push("stat"));
      return pruefen(b, ${256 * MiB});
    });
    const b = fs.readFile("gross/b.bin").then((b) => { folge.push("b"); return pruefen(b, ${512 * MiB}); });
    const ganz = [await a, await b];
    await stat;
    return { folge, ganz };`);
  assert.deepEqual(r.ganz, [true, true]);
  assert.deepEqual(r.folge, ["a", "stat", "b"]);
});

test("without the extension, a command sent during a read waits behind no more than 2 MiB of it", async (t) => {
  const { s, wurzel } = await bereiteSitzung(t, { ohneErweiterung: true });
  assert.equal(await s.ausfuehren(`return typeof window.__lorvoKanal;`), "undefined");
  datei(join(wurzel, "gross"), "c.bin", 16 * MiB);
  // The page counts the read's bytes as they come in; back-to-back stats note
  // how many came in while each one waited for its answer.
  const r = await s.ausfuehren(`
    const fs = LorvoHuelle.filesystem;
    const pruefen = ${markenPruefen};
    const echt = window.fetch;
    let angekommen = 0;
    window.fetch = async (url, init) => {
      const a = await echt(url, init);
      if (String(url).endsWith("/ordner_lesen")) {
        const roh = a.arrayBuffer.bind(a);
        a.arrayBuffer = async () => { const b = await roh(); angekommen += b.byteLength; return b; };
      }
      return a;
    };
    try {
      let meiste = 0, stats = 0;
      const ganz = [];
      for (let runde = 0; runde < 3; runde++) {
        let fertig = false;
        const lesen = fs.readFile("gross/c.bin").then((b) => { fertig = true; ganz.push(pruefen(b, ${16 * MiB})); });
        while (!fertig) {
          const vorher = angekommen;
          await fs.stat("gross/c.bin");
          if (!fertig) { meiste = Math.max(meiste, angekommen - vorher); stats++; }
        }
        await lesen;
      }
      return { meiste, stats, ganz };
    } finally { window.fetch = echt; }`);
  assert.deepEqual(r.ganz, [true, true, true]);
  t.diagnostic(`most of the read behind one stat: ${(r.meiste / MiB).toFixed(2)} MiB, over ${r.stats} stats`);
  assert.ok(r.stats > 0, "stats ran during the reads");
  assert.ok(r.meiste <= 2 * MiB, `${(r.meiste / MiB).toFixed(2)} MiB of the read came in while one stat waited`);
});
