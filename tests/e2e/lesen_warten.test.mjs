// A large read never holds up the page's other commands: a small command sent
// while the read's bytes are being copied into the page is answered before
// the read ends.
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
