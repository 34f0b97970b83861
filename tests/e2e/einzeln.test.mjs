// One instance per user: a second start hands over and ends, whatever state
// the coordination folder is in and whether the running one answers.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, chmodSync, chownSync, symlinkSync, statSync, existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import net from "node:net";
import { Sitzung, direktStarten, fensterDa, frischesHeim, anzeigeBeenden, mitFrist, warte } from "./harness.mjs";

after(anzeigeBeenden);

const keineAntwort = "Lorvo-Desktop: die laufende Instanz hat nicht geantwortet\n";
const privateSperre = /^Lorvo-Desktop: .* ist kein sicherer Ort für die Abstimmung der Instanzen \(.*\); die Sperre liegt in .*\n/m;
const fremd = 4242;  // a uid that is not ours

async function beenden(lauf) {
  if (lauf.proc.exitCode !== null || lauf.proc.signalCode !== null) return;
  lauf.proc.kill("SIGCONT");
  lauf.proc.kill("SIGTERM");
  await mitFrist(lauf.ende, 10000, "das Ende der ersten Instanz").catch(() => lauf.proc.kill("SIGKILL"));
}

// The program's own lines (GTK may add its warnings).
const eigene = (text) => text.split("\n").filter((z) => z.startsWith("Lorvo-Desktop: "));

test("a second start ends with code 0 within 3 s when the running one does not answer", async () => {
  const heim = frischesHeim();
  const erste = await direktStarten(heim);
  try {
    await fensterDa("Lorvo", 15000);
    erste.proc.kill("SIGSTOP");
    const start = Date.now();
    const zweite = await direktStarten(heim);
    const ende = await mitFrist(zweite.ende, 10000, "das Ende der zweiten Instanz").catch((e) => {
      zweite.proc.kill("SIGKILL");
      throw e;
    });
    const dauer = Date.now() - start;
    assert.deepEqual(ende, { code: 0, signal: null });
    assert.equal(zweite.stderr, keineAntwort);
    // It waited the 3 s for an answer, then ended (the rest is the start of a
    // large binary, slow on a busy machine).
    assert.ok(dauer >= 2900 && dauer < 8000, `${dauer} ms`);
  } finally {
    await beenden(erste);
    heim.weg();
  }
});

test("silent clients do not freeze the window", async () => {
  const heim = frischesHeim();
  const s = await Sitzung.starten(heim);
  const stumme = [];
  try {
    assert.equal(await s.ausfuehren("return 1 + 1;"), 2);
    // Three clients that connect and never send: each used to hold the loop for a second.
    for (let i = 0; i < 3; i++) {
      const c = net.createConnection(join(heim.pfad, "run/lorvo-desktop/instanz.sock"));
      c.on("error", () => {});
      stumme.push(c);
      await new Promise((ok) => c.on("connect", ok));
    }
    await warte(100);
    const start = Date.now();
    const sicht = await s.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).pfad;`);
    const dauer = Date.now() - start;
    assert.ok(sicht, "a command answered");
    assert.ok(dauer < 1000, `the command took ${dauer} ms`);
  } finally {
    for (const c of stumme) c.destroy();
    await s.beenden();
    heim.weg();
  }
});

// Coordination-folder states; each gets two starts, and only one may keep running.
const zustaende = [
  {
    name: "missing",
    vorbereiten() {},
    sicher: true,
  },
  {
    name: "open to the group (0770)",
    vorbereiten(heim) {
      mkdirSync(join(heim.pfad, "run/lorvo-desktop"));
      chmodSync(join(heim.pfad, "run/lorvo-desktop"), 0o770);
    },
    sicher: true,
    danach(heim) {
      assert.equal(statSync(join(heim.pfad, "run/lorvo-desktop")).mode & 0o777, 0o700, "tightened");
    },
  },
  {
    name: "owned by another user",
    vorbereiten(heim) {
      mkdirSync(join(heim.pfad, "run/lorvo-desktop"), { mode: 0o700 });
      chownSync(join(heim.pfad, "run/lorvo-desktop"), fremd, fremd);
    },
  },
  {
    name: "a link",
    vorbereiten(heim) {
      mkdirSync(join(heim.pfad, "anderswo"), { mode: 0o700 });
      symlinkSync(join(heim.pfad, "anderswo"), join(heim.pfad, "run/lorvo-desktop"));
    },
  },
  {
    // Without a runtime folder the fallback in /tmp is shared by the whole
    // machine: only touched when nobody has made it yet, and removed after.
    name: "/tmp/lorvo-<uid> of another user, no runtime folder",
    env: { XDG_RUNTIME_DIR: undefined },
    tmp: `/tmp/lorvo-${process.getuid()}`,
    vorbereiten() {
      mkdirSync(this.tmp, { mode: 0o700 });
      chownSync(this.tmp, fremd, fremd);
    },
  },
];

for (const z of zustaende) {
  test(`coordination folder ${z.name}: the second start hands over and ends`, async (t) => {
    if (z.tmp && existsSync(z.tmp)) {
      t.skip(`${z.tmp} exists already`);
      return;
    }
    const heim = frischesHeim();
    const env = z.env ?? {};
    let erste;
    try {
      z.vorbereiten(heim);
      erste = await direktStarten(heim, { env });
      await fensterDa("Lorvo", 15000);
      const zweite = await direktStarten(heim, { env, args: ["egal"] });
      const ende = await mitFrist(zweite.ende, 10000, "das Ende der zweiten Instanz").catch((e) => {
        zweite.proc.kill("SIGKILL");
        throw e;
      });
      assert.deepEqual(ende, { code: 0, signal: null }, zweite.stderr);
      assert.equal(erste.proc.exitCode, null, "the first instance keeps running");
      // The second start ends before the display is opened: all its output is ours.
      if (z.sicher) {
        assert.equal(zweite.stderr, "");
        assert.deepEqual(eigene(erste.stderr), []);
      } else {
        assert.equal(eigene(erste.stderr).length, 1, erste.stderr);
        assert.match(eigene(erste.stderr)[0] + "\n", privateSperre);
        assert.match(zweite.stderr, privateSperre);
        assert.equal(zweite.stderr.replace(privateSperre, ""), "", zweite.stderr);
        assert.ok(existsSync(join(heim.konfig, "instanz.lock")), "the private lock");
      }
      z.danach?.(heim);
    } finally {
      if (erste) await beenden(erste);
      if (z.tmp) rmSync(z.tmp, { recursive: true, force: true });
      heim.weg();
    }
  });
}
