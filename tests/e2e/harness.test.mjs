// The harness ends what its runs started, and nothing else: on a busy machine
// the number of a group whose leader it reaped soon belongs to another program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import net from "node:net";
import { once } from "node:events";
import { join } from "node:path";
import { anhalten, anzeige, anzeigeAntwortet, anzeigeBeenden, beendenAlles, lebt, gruppeVon, wurzel, zeit } from "./harness.mjs";

// `befehl` in a group of its own with that home, as the harness starts programs.
function inGruppe(befehl, heim) {
  return spawn("sh", ["-c", befehl], { detached: true, stdio: "ignore", env: { ...process.env, HOME: heim } });
}

// The processes of a group, found by its number alone.
const mitglieder = (pgid) => gruppeVon(pgid);

test("ending the starts of a run", async (t) => {
  await t.test("a reaped start's number, now another program's group, is left alone", async () => {
    const fremd = inGruppe("exec sleep 600", "/fremd");
    try {
      const frueher = { proc: { pid: fremd.pid, exitCode: 0, signalCode: null }, was: "ein früherer Start", heim: "/tmp/lorvo-e2e-weg" };
      await beendenAlles([frueher], 2000);
      assert.ok(lebt(fremd.pid), "another program's process was killed");
    } finally {
      fremd.kill("SIGKILL");
    }
  });
  await t.test("what a reaped start left in its group is ended by its home", async () => {
    const heim = "/tmp/lorvo-e2e-uebrig";
    const start = inGruppe("sleep 600 & exit 0", heim);
    await once(start, "exit");
    const uebrig = mitglieder(start.pid);
    assert.equal(uebrig.length, 1, "the left process is in the group");
    await beendenAlles([{ proc: start, was: "ein Start mit Rest", heim }], 5000);
    assert.deepEqual(mitglieder(start.pid), [], "what the start left still runs");
  });
});

// The display outlives every client: a server that resets when its last client
// leaves drops whoever connects meanwhile, and a start then ends at once with
// "keine Anzeige". Each connection here is the display's only one, and the next
// comes as it leaves.
function verbinden(sockel) {
  return new Promise((ok) => {
    const c = net.createConnection(sockel);
    let antwort = Buffer.alloc(0);
    const fertig = (was) => {
      c.destroy();
      ok(was);
    };
    // The setup request of the X protocol: little-endian, version 11.0, no authorisation.
    c.on("connect", () => c.write(Buffer.from([0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0])));
    c.on("data", (d) => {
      antwort = Buffer.concat([antwort, d]);
      if (antwort.length >= 8) fertig(antwort[0] === 1 ? "angenommen" : `abgelehnt (${antwort[0]})`);
    });
    c.on("error", (e) => fertig(e.code));
    c.on("close", () => fertig("geschlossen"));
  });
}

test("a client that comes as the last one leaves still gets the display", async () => {
  const sockel = `/tmp/.X11-unix/X${(await anzeige()).slice(1)}`;
  try {
    const abgewiesen = [];
    for (let i = 0; i < 600; i++) {
      const was = await verbinden(sockel);
      if (was !== "angenommen") abgewiesen.push(`${i}: ${was}`);
    }
    assert.deepEqual(abgewiesen, []);
  } finally {
    anzeigeBeenden();
  }
});

// A client stopped while it holds the display's grab freezes every other client,
// the program under test too; a test that stops a web process must not do that.
test("stopping a client never leaves the display frozen", async () => {
  const greifer = spawn(join(wurzel, "build", "greifer"), [], { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, DISPLAY: await anzeige() } });
  try {
    const [zeile] = await once(greifer.stdout, "data");
    assert.equal(zeile.toString(), "bereit\n");
    for (let i = 1; i <= 10; i++) {
      await anhalten([greifer.pid]);
      assert.ok(await anzeigeAntwortet(zeit(5000)), `stop ${i}: the display does not answer`);
      process.kill(greifer.pid, "SIGCONT");
    }
  } finally {
    greifer.kill("SIGKILL");
    anzeigeBeenden();
  }
});
