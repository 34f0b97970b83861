// One instance per configuration: a second start finds the running one through
// the lock in the configuration folder, hands over and ends, whatever its own
// environment says and whether the running one answers.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, chmodSync, chownSync, symlinkSync, statSync, lstatSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import net from "node:net";
import { Sitzung, anhalten, direktStarten, fensterDa, frischesHeim, anzeigeBeenden, mitFrist, warte, zeit } from "./harness.mjs";

after(anzeigeBeenden);

const keineAntwort = "Lorvo-Desktop: die laufende Instanz hat nicht geantwortet\n";
const privaterSockel = /^Lorvo-Desktop: .* ist kein sicherer Ort für die Abstimmung der Instanzen \(.*\); der Sockel liegt in .*\n/m;
const fremd = 4242;  // a uid that is not ours

// Quits a start the usual way and then ends all it started (its web processes).
async function beenden(lauf) {
  if (lauf.proc.exitCode === null && lauf.proc.signalCode === null) {
    lauf.proc.kill("SIGCONT");
    lauf.proc.kill("SIGTERM");
    await mitFrist(lauf.ende, 10000, "das Ende der ersten Instanz").catch(() => {});
  }
  await lauf.beenden();
}

// The window of this start: bounded only so that a start that never gets there fails.
// A start that ends instead says how, and what it wrote.
const fenster = (lauf) =>
  fensterDa("Lorvo", 60000, lauf.proc.pid).catch((e) => {
    throw new Error(`${e.message} (Ende: ${lauf.proc.exitCode ?? lauf.proc.signalCode}): ${lauf.stderr}`);
  });
// The end of a start that ends by itself; it is killed when it does not.
const endeVon = (lauf, was) =>
  mitFrist(lauf.ende, 60000, was).catch((e) => {
    lauf.proc.kill("SIGKILL");
    throw e;
  });

// The program's own lines (GTK may add its warnings).
const eigene = (text) => text.split("\n").filter((z) => z.startsWith("Lorvo-Desktop: "));

test("a second start ends with code 0 within 3 s when the running one does not answer", async () => {
  const heim = frischesHeim();
  const erste = await direktStarten(heim);
  try {
    await fenster(erste);
    await anhalten([erste.proc.pid]);
    const start = Date.now();
    const zweite = await direktStarten(heim);
    const ende = await endeVon(zweite, "das Ende der zweiten Instanz");
    const dauer = Date.now() - start;
    assert.deepEqual(ende, { code: 0, signal: null });
    assert.equal(zweite.stderr, keineAntwort);
    // It waited the 3 s for an answer, then ended (the rest is the start of a
    // large binary, slow on a busy machine).
    assert.ok(dauer >= 2900 && dauer < 3000 + zeit(5000), `${dauer} ms`);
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
    // The three holds took about 3 s together: up to 2.5 s still tells them
    // from a busy machine's slow answer.
    assert.ok(dauer < Math.min(zeit(1000), 2500), `the command took ${dauer} ms`);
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
    // Without a runtime folder nothing in the temporary folder is used (it is
    // shared by the whole machine): the socket lies in the configuration folder,
    // as the lock says. The start gets a temporary folder of its own with a
    // foreign lorvo-<uid> in it, so no other run's /tmp is touched.
    name: "lorvo-<uid> of another user in the temporary folder, no runtime folder",
    sicher: true,
    env: (heim) => ({ XDG_RUNTIME_DIR: undefined, TMPDIR: join(heim.pfad, "tmp") }),
    vorbereiten(heim) {
      const tmp = join(heim.pfad, "tmp", `lorvo-${process.getuid()}`);
      mkdirSync(tmp, { recursive: true, mode: 0o700 });
      chownSync(tmp, fremd, fremd);
    },
    danach(heim) {
      const ort = readFileSync(join(heim.konfig, "instanz.lock"), "utf8");
      assert.ok(ort.startsWith(heim.konfig + "/"), `the socket's folder: ${ort}`);
    },
  },
];

for (const z of zustaende) {
  test(`coordination folder ${z.name}: the second start hands over and ends`, async () => {
    const heim = frischesHeim();
    const env = typeof z.env === "function" ? z.env(heim) : (z.env ?? {});
    let erste;
    try {
      z.vorbereiten(heim);
      erste = await direktStarten(heim, { env });
      await fenster(erste);
      const zweite = await direktStarten(heim, { env, args: ["egal"] });
      const ende = await endeVon(zweite, "das Ende der zweiten Instanz");
      assert.deepEqual(ende, { code: 0, signal: null }, zweite.stderr);
      assert.equal(erste.proc.exitCode, null, "the first instance keeps running");
      // The second start ends before the display is opened: all its output is ours.
      // It finds the first through the lock file, never through the runtime folder.
      assert.equal(zweite.stderr, "");
      if (z.sicher) {
        assert.deepEqual(eigene(erste.stderr), []);
      } else {
        assert.equal(eigene(erste.stderr).length, 1, erste.stderr);
        assert.match(eigene(erste.stderr)[0] + "\n", privaterSockel);
      }
      assert.ok(existsSync(join(heim.konfig, "instanz.lock")), "the lock lies with the configuration");
      z.danach?.(heim);
    } finally {
      if (erste) await beenden(erste);
      heim.weg();
    }
  });
}

// The lock guards the configuration, so it is found there whatever the second
// start's environment says about its runtime folder.
function laufzeitUmgebung(heim, art) {
  switch (art) {
    case "wie die erste":
      return {};
    case "ungesetzt":
      return { XDG_RUNTIME_DIR: undefined };
    case "ein anderer privater Ordner": {
      const o = join(heim.pfad, "run2");
      mkdirSync(o, { mode: 0o700 });
      return { XDG_RUNTIME_DIR: o };
    }
    case "für alle beschreibbar": {
      const o = join(heim.pfad, "offen");
      mkdirSync(o);
      chmodSync(o, 0o1777);
      return { XDG_RUNTIME_DIR: o };
    }
    case "die Verknüpfung /proc/self":
      return { XDG_RUNTIME_DIR: "/proc/self" };
  }
  throw new Error(art);
}

const umgebungen = [
  ["wie die erste", "ungesetzt"],
  ["wie die erste", "ein anderer privater Ordner"],
  ["wie die erste", "für alle beschreibbar"],
  ["wie die erste", "die Verknüpfung /proc/self"],
  ["ungesetzt", "wie die erste"],
  ["die Verknüpfung /proc/self", "ungesetzt"],
];

for (const [erstArt, zweitArt] of umgebungen) {
  test(`runtime folder ${erstArt} / ${zweitArt}: the second start finds the first and ends with 0`, async () => {
    const heim = frischesHeim();
    let erste;
    try {
      const erstEnv = laufzeitUmgebung(heim, erstArt);
      const zweitEnv = laufzeitUmgebung(heim, zweitArt);
      erste = await direktStarten(heim, { env: erstEnv });
      await fenster(erste);
      const zweite = await direktStarten(heim, { env: zweitEnv, args: ["egal"] });
      const ende = await endeVon(zweite, "das Ende der zweiten Instanz");
      assert.deepEqual(ende, { code: 0, signal: null }, zweite.stderr);
      assert.deepEqual(eigene(zweite.stderr), [], "handed over");
      assert.equal(erste.proc.exitCode, null, "the first instance keeps running");
    } finally {
      if (erste) await beenden(erste);
      heim.weg();
    }
  });
}

// A lock that cannot be opened guards nothing: the start says so and ends.
for (const [name, vorbereiten] of [
  ["a folder", (heim) => mkdirSync(join(heim.konfig, "instanz.lock"), { recursive: true })],
  ["a dangling link", (heim) => {
    mkdirSync(heim.konfig, { recursive: true });
    symlinkSync(join(heim.pfad, "nirgends"), join(heim.konfig, "instanz.lock"));
  }],
]) {
  test(`instanz.lock is ${name}: the start ends with one line and a failure code`, async () => {
    const heim = frischesHeim();
    let lauf;
    try {
      vorbereiten(heim);
      lauf = await direktStarten(heim);
      const ende = await endeVon(lauf, "das Ende des Starts");
      assert.notEqual(ende.code, 0, lauf.stderr);
      assert.equal(eigene(lauf.stderr).length, 1, lauf.stderr);
      assert.match(eigene(lauf.stderr)[0], /instanz\.lock/);
      assert.ok(!existsSync(join(heim.konfig, "ordnerliste.json")), "nothing of the configuration written");
    } finally {
      if (lauf) await beenden(lauf);
      heim.weg();
    }
  });
}

// The running instance makes its socket again when it is gone or replaced.
for (const [name, ersetzen] of [
  ["deleted", (sock) => rmSync(sock)],
  ["a regular file", (sock) => {
    rmSync(sock);
    writeFileSync(sock, "kein Sockel");
  }],
  ["a link", (sock) => {
    rmSync(sock);
    symlinkSync("/dev/null", sock);
  }],
]) {
  test(`instanz.sock ${name}: the next start is handed over`, async () => {
    const heim = frischesHeim();
    let erste;
    try {
      erste = await direktStarten(heim);
      await fenster(erste);
      const sock = join(heim.pfad, "run/lorvo-desktop/instanz.sock");
      ersetzen(sock);
      const zweite = await direktStarten(heim, { args: ["egal"] });
      const ende = await endeVon(zweite, "das Ende der zweiten Instanz");
      assert.deepEqual(ende, { code: 0, signal: null }, zweite.stderr);
      assert.deepEqual(eigene(zweite.stderr), [], "handed over");
      assert.ok(lstatSync(sock).isSocket(), "bound again");
      assert.equal(erste.proc.exitCode, null);
    } finally {
      if (erste) await beenden(erste);
      heim.weg();
    }
  });
}

// A start while the running instance quits is not handed to it: it waits for
// the lock and runs itself.
test("a start during a slow quit waits and then runs itself", async () => {
  const heim = frischesHeim();
  let erste, zweite;
  let angehalten = [];
  try {
    erste = await direktStarten(heim);
    await fenster(erste);
    const sock = join(heim.pfad, "run/lorvo-desktop/instanz.sock");
    assert.ok(lstatSync(sock).isSocket());
    // The page cannot answer: the quit waits for the watchdog's 2 s.
    angehalten = spawnSync("pgrep", ["-P", String(erste.proc.pid)]).stdout.toString().trim().split("\n").filter(Boolean).map(Number);
    assert.ok(angehalten.length > 0, "the web view's processes");
    await anhalten(angehalten);
    erste.proc.kill("SIGTERM");
    // The quit has begun once the socket is taken away.
    for (const bis = Date.now() + zeit(10000); existsSync(sock) && Date.now() < bis; ) await warte(20);
    assert.ok(!existsSync(sock), "the quitting instance took its socket away");
    zweite = await direktStarten(heim, { args: ["egal"] });
    const erstEnde = await mitFrist(erste.ende, 10000, "das Ende der ersten Instanz");
    assert.deepEqual(erstEnde, { code: 0, signal: null });
    for (const pid of angehalten) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    angehalten = [];
    await fenster(zweite);
    assert.equal(zweite.proc.exitCode, null, `the second start runs: ${zweite.stderr}`);
    assert.deepEqual(eigene(zweite.stderr), []);
  } finally {
    for (const pid of angehalten) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    if (erste) await beenden(erste);
    if (zweite) await beenden(zweite);
    heim.weg();
  }
});
