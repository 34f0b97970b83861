// Drives the real binary under Xvfb through WebKitWebDriver.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync, chmodSync, readFileSync, copyFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import net from "node:net";

export const wurzel = resolve(import.meta.dirname, "../..");
export const binary = join(wurzel, "build", "lorvo-desktop");

const warte = (ms) => new Promise((r) => setTimeout(r, ms));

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
  if (xvfb) return xvfb.name;
  let nummer = 140 + (process.pid % 50);
  while (existsSync(`/tmp/.X11-unix/X${nummer}`) || existsSync(`/tmp/.X${nummer}-lock`)) nummer++;
  const name = `:${nummer}`;
  const proc = spawn("Xvfb", [name, "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: "ignore" });
  xvfb = { name, proc };
  for (let i = 0; i < 50 && !existsSync(`/tmp/.X11-unix/X${nummer}`); i++) await warte(100);
  process.on("exit", () => proc.kill());
  return name;
}

export function anzeigeBeenden() {
  if (xvfb) xvfb.proc.kill();
  xvfb = null;
}

// A fresh HOME with its own XDG folders, so every run starts clean.
export function frischesHeim() {
  const heim = mkdtempSync(join(tmpdir(), "lorvo-e2e-"));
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
      // The web view's helper processes may still be writing their caches for a moment.
      try {
        rmSync(heim, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {}
    },
  };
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
  const proc = spawn(befehl, argumente, { env: await umgebung(heim, env), stdio: ["ignore", "ignore", "pipe"] });
  const lauf = { proc, stderr: "" };
  proc.stderr.on("data", (d) => (lauf.stderr += d));
  lauf.ende = new Promise((ok) => proc.on("exit", (code, signal) => ok({ code, signal })));
  return lauf;
}

export class Sitzung {
  // `programm` replaces the binary the driver starts (it gets the same arguments).
  static async starten(heim, { env = {}, programm = binary } = {}) {
    const port = await freierPort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: await umgebung(heim, env),
      stdio: ["ignore", "pipe", "pipe"],
    });
    const s = new Sitzung();
    s.proc = proc;
    s.stderr = "";
    proc.stderr.on("data", (d) => (s.stderr += d));
    proc.stdout.on("data", () => {});
    s.basis = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        await fetch(`${s.basis}/status`);
        break;
      } catch {
        await warte(100);
      }
    }
    s.sitzungsStart = Date.now();
    const antwort = await s.http("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: programm, args: ["--automation"] } },
      },
    });
    s.id = antwort.value.sessionId;
    if (!s.id) throw new Error("Keine Sitzung: " + JSON.stringify(antwort) + "\n" + s.stderr);
    // Large transfers and benchmarks take longer than the driver's 30 s default.
    await s.http("POST", `/session/${s.id}/timeouts`, { script: 600000, pageLoad: 300000, implicit: 0 });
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
    const ende = Date.now() + frist;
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
        for (let i = 0; i < 100 && this.programm() === pid; i++) await warte(50);
      } catch {}
    }
    if (this.id) await this.http("DELETE", `/session/${this.id}`, undefined, 10000).catch(() => {});
    this.id = null;
    this.proc.kill();
    await new Promise((ok) => (this.proc.exitCode !== null ? ok() : this.proc.on("exit", ok)));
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

export function mitFrist(versprechen, ms, was) {
  let uhr;
  const ablauf = new Promise((_, nein) => {
    uhr = setTimeout(() => nein(new Error(`Zeit abgelaufen nach ${ms} ms: ${was}`)), ms);
  });
  return Promise.race([versprechen, ablauf]).finally(() => clearTimeout(uhr));
}

// Waits until a mapped window with this title is on the display (GTK's hidden
// leader window of the same title does not count).
export async function fensterDa(titel = "Lorvo", frist = 15000) {
  const werkzeug = join(wurzel, "build", "fenster_schliessen");
  const env = { ...process.env, DISPLAY: await anzeige() };
  const ende = Date.now() + frist;
  for (;;) {
    if (spawnSync(werkzeug, ["--pruefen", titel], { env }).status === 0) return;
    if (Date.now() > ende) throw new Error(`Zeit abgelaufen nach ${frist} ms: kein sichtbares Fenster „${titel}“`);
    await warte(100);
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
      for (let i = 0; i < 50 && jetzt().length < anzahl; i++) await warte(100);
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
