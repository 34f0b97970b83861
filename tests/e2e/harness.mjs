// Drives the real binary under Xvfb through WebKitWebDriver.
import { execFile, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync, chmodSync, readFileSync, readdirSync, copyFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import net from "node:net";

export const wurzel = resolve(import.meta.dirname, "../..");
// The program comes from build/, or from the build LORVO_E2E_BAU names (the
// sanitizer build, say); the test tools always from build/.
export const binary = join(wurzel, process.env.LORVO_E2E_BAU || "build", "lorvo-desktop");

const warte = (ms) => new Promise((r) => setTimeout(r, ms));

// Every bound that must stay (a liveness bound, a stated timing's upper end) is
// stretched by one factor: LORVO_TEST_ZEIT, which scripts/test.sh raises on a
// busy machine. The harness's own bounds (mitFrist, warteAuf, fensterDa) apply it.
export const zeitFaktor = (() => {
  const f = Number(process.env.LORVO_TEST_ZEIT);
  return Number.isFinite(f) && f > 1 ? f : 1;
})();
export const zeit = (ms) => Math.round(ms * zeitFaktor);

// Every process group a test starts (driver, program, their web processes), so
// that whatever a test leaves, also when it failed or timed out, ends with its file.
const gestartet = new Set();

function starten(befehl, argumente, optionen, was) {
  const proc = spawn(befehl, argumente, { ...optionen, detached: true });
  // The home tells this start's processes from those that took its number later.
  const eintrag = { proc, was, heim: optionen.env?.HOME };
  gestartet.add(eintrag);
  return { proc, eintrag };
}

// The live processes whose group has this number, whoever started them.
export function gruppeVon(pgid) {
  return gruppe({ proc: { pid: pgid, exitCode: null, signalCode: null } });
}

// Whether the leader of a start is not yet reaped: then its number, and so its
// group's, is still its own. Once reaped, a busy machine soon hands the number
// to another program's process, also to one of another test run.
const unbeerdigt = (e) => e.proc.exitCode === null && e.proc.signalCode === null;

function traegtHeim(pid, heim) {
  if (!heim) return false;
  try {
    const env = readFileSync(`/proc/${pid}/environ`);
    return env.indexOf(Buffer.from(`HOME=${heim}\0`)) === 0 || env.indexOf(Buffer.from(`\0HOME=${heim}\0`)) >= 0;
  } catch {
    return false;
  }
}

// The live (not zombie) processes of a start's group, each "pid name state".
// After its leader is reaped only those that carry its home are its own.
function gruppe(e) {
  const pgid = e.proc.pid;
  const eigen = unbeerdigt(e);
  const aus = [];
  for (const p of readdirSync("/proc")) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(rest[2]) === pgid && rest[0] !== "Z" && (eigen || traegtHeim(p, e.heim)))
        aus.push(`${p} ${stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))} ${rest[0]}`);
    } catch {}
  }
  return aus;
}

// Only what is this start's: the whole group while its leader holds the
// number, afterwards each process of it that carries its home.
function gruppeToeten(e) {
  if (unbeerdigt(e)) {
    try {
      process.kill(-e.proc.pid, "SIGKILL");
    } catch {}
    return;
  }
  for (const zeile of gruppe(e))
    try {
      process.kill(Number(zeile.split(" ")[0]), "SIGKILL");
    } catch {}
}

// Ends what is still running of the given starts; fails naming what did not end.
// `gnade`: how long they may take to end by themselves first (a web process
// writing its storage as it quits).
export async function beendenAlles(eintraege = [...gestartet], frist = 10000, gnade = 0) {
  const lebend = () => eintraege.some((e) => gruppe(e).length > 0);
  for (const bis = Date.now() + zeit(gnade); lebend() && Date.now() < bis; ) await warte(50);
  for (const e of eintraege) gruppeToeten(e);
  const ende = Date.now() + zeit(frist);
  for (;;) {
    const offen = eintraege.map((e) => [e, gruppe(e)]).filter(([, p]) => p.length > 0);
    // Members that outlive their reaped leader are killed one by one.
    for (const [e] of offen) gruppeToeten(e);
    if (offen.length === 0) break;
    if (Date.now() > ende)
      throw new Error(`Zeit abgelaufen nach ${zeit(frist)} ms: das Ende von ${offen.map(([e, p]) => `${e.was} (${p.join(", ")})`).join("; ")}`);
    await warte(50);
  }
  for (const e of eintraege) gestartet.delete(e);
}

// A session bus the toolkit launched for a run leaves the run's process group
// (it forks away), but it carries the run's HOME: end it with that home.
const heime = new Set();
export function heimProzesseBeenden(heim) {
  const marke = Buffer.from(`HOME=${heim}\0`);
  const mitte = Buffer.concat([Buffer.from("\0"), marke]);
  for (const eintrag of readdirSync("/proc")) {
    if (!/^\d+$/.test(eintrag) || Number(eintrag) === process.pid) continue;
    try {
      const env = readFileSync(`/proc/${eintrag}/environ`);
      if (env.indexOf(marke) === 0 || env.indexOf(mitte) >= 0) process.kill(Number(eintrag), "SIGKILL");
    } catch {}
  }
}

// After each test file: what its tests left is ended, then the display.
if (process.env.NODE_TEST_CONTEXT || /\.test\.m?js$/.test(process.argv[1] ?? "")) {
  const { after } = await import("node:test");
  after(async () => {
    const uebrig = [...gestartet].filter((e) => gruppe(e).length > 0);
    if (uebrig.length) process.stderr.write(`harness: beendet, was noch lief: ${uebrig.map((e) => e.was).join(", ")}\n`);
    try {
      await beendenAlles();
    } finally {
      for (const heim of heime) heimProzesseBeenden(heim);
      anzeigeBeenden();
    }
  });
}
// A run that is cut short still leaves nothing behind.
process.on("exit", () => {
  for (const e of gestartet) gruppeToeten(e);
});
for (const signal of ["SIGINT", "SIGTERM"])
  process.once(signal, () => {
    for (const e of gestartet) gruppeToeten(e);
    if (xvfb) xvfb.proc.kill();
    process.exit(128 + (signal === "SIGINT" ? 2 : 15));
  });

async function freierPort() {
  return new Promise((ok, fehler) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
    s.on("error", fehler);
  });
}

let xvfb = null;
export async function anzeige() {
  if (process.env.LORVO_E2E_DISPLAY) return process.env.LORVO_E2E_DISPLAY;
  if (xvfb) return await xvfb.bereit;
  let nummer = 140 + (process.pid % 50);
  while (existsSync(`/tmp/.X11-unix/X${nummer}`) || existsSync(`/tmp/.X${nummer}-lock`)) nummer++;
  const name = `:${nummer}`;
  // -noreset: a server that resets whenever its last client leaves drops the
  // connections that arrive meanwhile, and a start between two tests then
  // finds no display.
  const proc = spawn("Xvfb", [name, "-noreset", "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: "ignore" });
  process.on("exit", () => proc.kill());
  const bereit = (async () => {
    const ende = Date.now() + zeit(30000);
    while (!existsSync(`/tmp/.X11-unix/X${nummer}`)) {
      if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`Xvfb ${name} endete beim Start`);
      if (Date.now() > ende) throw new Error(`Zeit abgelaufen nach ${zeit(30000)} ms: die Anzeige ${name}`);
      await warte(50);
    }
    return name;
  })();
  xvfb = { name, proc, bereit };
  return await bereit;
}

export function anzeigeBeenden() {
  if (xvfb) xvfb.proc.kill();
  xvfb = null;
}

// A fresh HOME with its own XDG folders, so every run starts clean.
export function frischesHeim() {
  const heim = mkdtempSync(join(tmpdir(), "lorvo-e2e-"));
  heime.add(heim);
  for (const d of [".config", ".local/share", ".cache", "run", "Documents", "Downloads"]) mkdirSync(join(heim, d), { recursive: true });
  chmodSync(join(heim, "run"), 0o700);
  return {
    pfad: heim,
    env: {
      HOME: heim,
      XDG_CONFIG_HOME: join(heim, ".config"),
      XDG_DATA_HOME: join(heim, ".local/share"),
      XDG_CACHE_HOME: join(heim, ".cache"),
      XDG_RUNTIME_DIR: join(heim, "run"),
    },
    konfig: join(heim, ".config", "com.ostvale.lorvo.desktop"),
    daten: join(heim, ".local/share", "com.ostvale.lorvo.desktop"),
    cache: join(heim, ".cache", "com.ostvale.lorvo.desktop"),
    weg() {
      heimProzesseBeenden(heim);
      heime.delete(heim);
      // The web view's helper processes may still be writing their caches for a moment.
      try {
        rmSync(heim, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {}
    },
  };
}

// A sanitizer runtime that the program and its web processes load first (the
// extension is built with it, the engine is not): set for the program alone,
// never for the driver or this test process.
const vorladen = process.env.LORVO_E2E_VORLADEN || "";

// The program the driver starts: with a runtime to load first, a script in
// the home that sets it and hands over to the program.
function startbar(heim, programm) {
  if (!vorladen) return programm;
  const huelle = join(heim.pfad, "lorvo-vorladen.sh");
  const wort = (t) => "'" + t.replaceAll("'", "'\\''") + "'";
  writeFileSync(huelle, `#!/bin/sh\nLD_PRELOAD=${wort(vorladen)} exec ${wort(programm)} "$@"\n`, { mode: 0o755 });
  return huelle;
}

async function umgebung(heim, extra = {}) {
  const env = { ...process.env, ...heim.env, DISPLAY: await anzeige(), GSETTINGS_BACKEND: "memory", ...extra };
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return env;
}

// Starts the binary directly (no driver); collects its standard error.
// With `cpu` the program and its helpers run pinned to that one CPU.
export async function direktStarten(heim, { args = [], env = {}, cpu } = {}) {
  const [befehl, argumente] = cpu === undefined ? [binary, args] : ["taskset", ["-c", String(cpu), binary, ...args]];
  const programmEnv = vorladen ? { LD_PRELOAD: vorladen, ...env } : env;
  const { proc, eintrag } = starten(befehl, argumente, { env: await umgebung(heim, programmEnv), stdio: ["ignore", "ignore", "pipe"] }, `das Programm (${args.join(" ") || "ohne Argumente"})`);
  const lauf = { proc, stderr: "" };
  // Ends the program and all it started (its web processes), and waits for that.
  lauf.beenden = () => beendenAlles([eintrag]);
  proc.stderr.on("data", (d) => (lauf.stderr += d));
  lauf.ende = new Promise((ok) => proc.on("exit", (code, signal) => ok({ code, signal })));
  return lauf;
}

export class Sitzung {
  // `programm` replaces the binary the driver starts (it gets the same arguments).
  // A start that fails or misses `frist` (stretched by the factor) ends what it
  // started before it throws.
  static async starten(heim, { env = {}, programm = binary, frist = 120000 } = {}) {
    const port = await freierPort();
    const { proc, eintrag } = starten("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: await umgebung(heim, env),
      stdio: ["ignore", "pipe", "pipe"],
    }, `der Treiber an Port ${port}`);
    const s = new Sitzung();
    s.proc = proc;
    s.eintrag = eintrag;
    s.stderr = "";
    proc.stderr.on("data", (d) => (s.stderr += d));
    proc.stdout.on("data", () => {});
    s.basis = `http://127.0.0.1:${port}`;
    const ende = Date.now() + zeit(frist);
    const rest = () => Math.max(1, ende - Date.now());
    let schritt = "der Treiber antwortet";
    try {
      for (;;) {
        if (proc.exitCode !== null || proc.signalCode !== null) throw new Error("der Treiber endete");
        try {
          await fetch(`${s.basis}/status`, { signal: AbortSignal.timeout(rest()) });
          break;
        } catch {
          if (Date.now() > ende) throw new Error(`Zeit abgelaufen nach ${zeit(frist)} ms`);
          await warte(100);
        }
      }
      schritt = "die Sitzung";
      s.sitzungsStart = Date.now();
      const antwort = await s.http("POST", "/session", {
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary: startbar(heim, programm), args: ["--automation"] } },
        },
      }, rest());
      s.id = antwort.value.sessionId;
      if (!s.id) throw new Error("Keine Sitzung: " + JSON.stringify(antwort));
      // Large transfers and benchmarks take longer than the driver's 30 s default.
      await s.http("POST", `/session/${s.id}/timeouts`, { script: 600000, pageLoad: 300000, implicit: 0 }, rest());
    } catch (e) {
      await beendenAlles([eintrag]).catch(() => {});
      throw new Error(`Start misslungen (${schritt}): ${e.message}\n${s.stderr}`);
    }
    await s.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000).catch(() => {});
    return s;
  }

  async http(methode, pfad, koerper, frist) {
    const r = await fetch(this.basis + pfad, {
      method: methode,
      signal: frist ? AbortSignal.timeout(frist) : undefined,
      headers: { "content-type": "application/json" },
      body: koerper === undefined ? undefined : JSON.stringify(koerper),
    });
    return await r.json();
  }

  // Runs page code (an async function body) and returns its result.
  async ausfuehren(koerper, args = []) {
    const r = await this.http("POST", `/session/${this.id}/execute/async`, {
      script: `const fertig = arguments[arguments.length - 1];
        (async (...args) => { ${koerper} })(...Array.from(arguments).slice(0, -1))
          .then((w) => fertig({ ok: true, w }), (e) => fertig({ ok: false, e: String(e && e.message ? e.message : e) }));`,
      args,
    });
    if (r.value && r.value.error) throw new Error(r.value.message || r.value.error);
    if (!r.value.ok) throw new Error(r.value.e);
    return r.value.w;
  }

  async warteAuf(ausdruck, frist = 10000) {
    const ende = Date.now() + zeit(frist);
    for (;;) {
      try {
        if (await this.ausfuehren(`return !!(${ausdruck});`)) return;
      } catch {}
      if (Date.now() > ende) throw new Error("Zeit abgelaufen: " + ausdruck);
      await warte(100);
    }
  }

  async adresse() {
    return (await this.http("GET", `/session/${this.id}/url`)).value;
  }

  async navigieren(url) {
    return await this.http("POST", `/session/${this.id}/url`, { url });
  }

  // The program the driver started (possibly below a wrapper), or null once it is gone.
  programm() {
    const kinder = (pid) => {
      const r = spawnSync("pgrep", ["-P", String(pid)]);
      return r.status === 0 ? r.stdout.toString().trim().split("\n").map(Number) : [];
    };
    const name = (pid) => spawnSync("ps", ["-o", "comm=", "-p", String(pid)]).stdout.toString().trim();
    for (const kind of kinder(this.proc.pid)) {
      if (name(kind) === "lorvo-desktop") return kind;
      for (const enkel of kinder(kind)) if (name(enkel) === "lorvo-desktop") return enkel;
    }
    return null;
  }

  // Quits the program the way the system does (SIGTERM: the page confirms and
  // keeps its data), then ends the session; the driver would otherwise kill it.
  async beenden() {
    const pid = this.programm();
    if (pid) {
      try {
        process.kill(pid, "SIGTERM");
        for (const bis = Date.now() + zeit(5000); Date.now() < bis && this.programm() === pid; ) await warte(50);
      } catch {}
    }
    if (this.id) await this.http("DELETE", `/session/${this.id}`, undefined, zeit(10000)).catch(() => {});
    this.id = null;
    this.proc.kill();
    await new Promise((ok) => (this.proc.exitCode !== null ? ok() : this.proc.on("exit", ok)));
    // Whatever of the program is left (a stopped web process, say) ends with it.
    await beendenAlles([this.eintrag], 10000, 5000);
  }
}

// The promise's value, or a clear failure once `ms` have passed.
// A session in a fresh HOME that ends with the test, once its page is ready,
// with the root of the folder it works in.
// `ohneErweiterung`: a copy of the program with no extension folder beside it,
// so the page has only the command scheme.
export async function bereiteSitzung(t, { ohneErweiterung = false, ...optionen } = {}) {
  const heim = frischesHeim();
  if (ohneErweiterung) {
    optionen.programm = join(heim.pfad, "lorvo-desktop");
    copyFileSync(binary, optionen.programm);
  }
  const s = await Sitzung.starten(heim, optionen);
  t.after(async () => {
    await s.beenden();
    heim.weg();
  });
  await s.warteAuf("document.readyState === 'complete' && !!window.LorvoHuelle", 15000);
  const wurzel = await s.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).pfad;`);
  return { s, heim, wurzel };
}

// `ms` is stretched by the factor.
export function mitFrist(versprechen, ms, was) {
  ms = zeit(ms);
  let uhr;
  const ablauf = new Promise((_, nein) => {
    uhr = setTimeout(() => nein(new Error(`Zeit abgelaufen nach ${ms} ms: ${was}`)), ms);
  });
  return Promise.race([versprechen, ablauf]).finally(() => clearTimeout(uhr));
}

// Waits until a mapped window with this title is on the display (GTK's hidden
// leader window of the same title does not count). With `pid`, only a window of
// that process counts (its _NET_WM_PID), and a process that ends fails at once.
export async function fensterDa(titel = "Lorvo", frist = 15000, pid) {
  const werkzeug = join(wurzel, "build", "fenster_schliessen");
  const env = { ...process.env, DISPLAY: await anzeige() };
  const args = pid === undefined ? ["--pruefen", titel] : ["--pruefen", "--pid", String(pid), titel];
  const ende = Date.now() + zeit(frist);
  for (;;) {
    if (spawnSync(werkzeug, args, { env }).status === 0) return;
    if (pid !== undefined && !lebt(pid)) throw new Error(`Prozess ${pid} endete ohne sichtbares Fenster „${titel}“`);
    if (Date.now() > ende) throw new Error(`Zeit abgelaufen nach ${zeit(frist)} ms: kein sichtbares Fenster „${titel}“${pid === undefined ? "" : ` von Prozess ${pid}`}`);
    await warte(100);
  }
}

// Whether a process is there and not a zombie.
export function lebt(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// Whether the display answers a request within `ms`.
export async function anzeigeAntwortet(ms) {
  const env = { ...process.env, DISPLAY: await anzeige() };
  return await new Promise((ok) => {
    execFile("xwininfo", ["-root"], { env, timeout: ms, killSignal: "SIGKILL" }, (fehler) => ok(!fehler));
  });
}

// Stops processes so that they cannot answer. A web process stopped inside one
// of its short server grabs would freeze the whole display, and with it the
// program under test in its next round trip: such a stop runs on a moment and
// is made again. A check that is merely slow only makes one more turn.
export async function anhalten(pids, frist = 60000) {
  const ende = Date.now() + zeit(frist);
  for (;;) {
    for (const pid of pids) process.kill(pid, "SIGSTOP");
    if (await anzeigeAntwortet(zeit(500))) return;
    for (const pid of pids) process.kill(pid, "SIGCONT");
    if (Date.now() > ende) throw new Error(`Zeit abgelaufen nach ${zeit(frist)} ms: ein Halt, bei dem die Anzeige antwortet`);
    await warte(20);
  }
}

export { warte };

// Bytes of length n that no shift or truncation leaves equal: as a page
// expression, and the same bytes here.
export const muster = (n) =>
  n === 256
    ? "Uint8Array.from({length: 256}, (_, i) => i)"
    : `(() => { const b = new Uint8Array(${n}); for (let i = 0; i < b.length; i++) b[i] = (i * 31 + (i >> 11)) & 255; return b; })()`;
export function musterNode(n) {
  if (n === 256) return Buffer.from(Array.from({ length: 256 }, (_, i) => i));
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + (i >> 11)) & 255;
  return b;
}

// `n` bytes written and read back by the page; the file on disk is checked
// here, the page's view is answered for the caller to judge.
export async function rundreise(s, ordner, name, n) {
  const r = await s.ausfuehren(`
    const fs = LorvoHuelle.filesystem;
    const b = ${muster(n)};
    const geschrieben = await fs.writeFile(args[0], b);
    const gelesen = await fs.readFile(args[0]);
    let gleich = gelesen.length === b.length;
    for (let i = 0; gleich && i < b.length; i++) gleich = gelesen[i] === b[i];
    const st = await fs.stat(args[0]);
    return { size: geschrieben.size, gleich, mtimeGleich: st.mtime === geschrieben.mtime, art: gelesen.constructor.name };`, [name]);
  if (!readFileSync(join(ordner, name)).equals(musterNode(n))) throw new Error(`${name}: andere Bytes auf der Platte`);
  return r;
}

// How many mapped top-level windows this process shows (any title: dialogs have none).
export async function fensterZahl(pid, titel = "*") {
  const r = spawnSync(join(wurzel, "build", "fenster_schliessen"), ["--zaehlen", "--pid", String(pid), titel], {
    env: { ...process.env, DISPLAY: await anzeige() },
  });
  return Number(r.stdout.toString().trim()) || 0;
}

// Hand-overs to the default program, recorded by a handler registered in the
// test's own XDG folders: the addresses in the order they came.
export function aufzeichner(heim) {
  const protokoll = join(heim.pfad, "geoeffnet.txt");
  const skript = join(heim.pfad, "handler.sh");
  writeFileSync(skript, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${protokoll}'\n`);
  chmodSync(skript, 0o755);
  const typen = ["x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto"];
  mkdirSync(join(heim.env.XDG_DATA_HOME, "applications"), { recursive: true });
  writeFileSync(
    join(heim.env.XDG_DATA_HOME, "applications", "lorvo-aufzeichner.desktop"),
    `[Desktop Entry]\nType=Application\nName=Aufzeichner\nExec=${skript} %u\nMimeType=${typen.join(";")};\n`,
  );
  writeFileSync(
    join(heim.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\n" + typen.map((t) => `${t}=lorvo-aufzeichner.desktop\n`).join(""),
  );
  const jetzt = () => (existsSync(protokoll) ? readFileSync(protokoll, "utf8").split("\n").filter(Boolean) : []);
  return {
    jetzt,
    async zeilen(anzahl) {
      for (const ende = Date.now() + zeit(5000); Date.now() < ende && jetzt().length < anzahl; ) await warte(100);
      return jetzt();
    },
  };
}

// A session whose default-program hand-overs are recorded.
export async function mitAufzeichner(t) {
  const heim = frischesHeim();
  const auf = aufzeichner(heim);
  const s = await Sitzung.starten(heim);
  t.after(async () => {
    await s.beenden();
    heim.weg();
  });
  return { s, auf };
}
