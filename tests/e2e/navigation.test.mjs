// Outside addresses leave the window for the default program (a recording
// handler registered in the test's own XDG folders); no window is ever made.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { anzeigeBeenden, mitAufzeichner, warte } from "./harness.mjs";

after(anzeigeBeenden);

test("links and window.open", async (t) => {
  const { s, auf } = await mitAufzeichner(t);
  const fenster = async () => (await s.http("GET", `/session/${s.id}/window/handles`)).value.length;
  const klick = (href) =>
    s.ausfuehren(`const a = document.createElement("a"); a.href = ${JSON.stringify(href)}; a.textContent = "x";
      document.body.appendChild(a); a.click(); a.remove(); await new Promise((r) => setTimeout(r, 500));
      return location.href;`);

  await t.test("an outside https link stays out of the window and reaches the default program", async () => {
    assert.equal(await klick("https://Example.ORG/aussen?x=1"), "lorvo://localhost/app.html");
    assert.deepEqual(await auf.zeilen(1), ["https://example.org/aussen?x=1"]);
  });

  await t.test("a mailto link goes to the mail program", async () => {
    assert.equal(await klick("mailto:jemand@example.org?subject=Hallo"), "lorvo://localhost/app.html");
    assert.deepEqual((await auf.zeilen(2)).slice(1), ["mailto:jemand@example.org?subject=Hallo"]);
  });

  await t.test("a file link is refused silently", async () => {
    assert.equal(await klick("file:///etc/hostname"), "lorvo://localhost/app.html");
    await warte(500);
    assert.equal(auf.jetzt().length, 2);
  });

  await t.test("window.open makes no window; an outside address opens outside", async () => {
    const r = await s.ausfuehren(`
      const a = window.open("https://example.org/fenster");
      const b = window.open("lorvo://localhost/app.html");
      await new Promise((r) => setTimeout(r, 500));
      return [a === null, b === null, location.href];`);
    assert.deepEqual(r, [true, true, "lorvo://localhost/app.html"]);
    assert.equal(await fenster(), 1);
    assert.deepEqual((await auf.zeilen(3)).slice(2), ["https://example.org/fenster"]);
    await warte(500);
    assert.equal(auf.jetzt().length, 3, "the own page asked for in a new window opens nothing");
  });
});

// The engine refuses these ports before it asks for a policy decision and
// leaves only a console line; the same rule must still decide.
test("an outside address on a port the engine blocks still goes to the default program", async (t) => {
  const { s, auf } = await mitAufzeichner(t);
  // The engine cuts an address of more than 1024 characters in the middle of
  // its line; such an address is not known and must not open cut.
  const lang = (n) => "http://localhost:1/" + "a".repeat(n - "http://localhost:1/".length);
  const faelle = [
    { name: "a link", weg: "link", adresse: "http://localhost:1/" },
    { name: "an assignment to the page address", weg: "zuweisung", adresse: "https://example.org:25/post?x=1" },
    { name: "a link to a loopback address", weg: "link", adresse: "http://127.0.0.1:6000/x" },
    { name: "a new window", weg: "fenster", adresse: "http://localhost:1/neu" },
    { name: "the backend stays internal: nothing opens", weg: "zuweisung", adresse: "https://backend.lorvo.invalid:25/x", offen: [] },
    { name: "an address of 1023 characters opens whole", weg: "link", adresse: lang(1023) },
    { name: "an address the engine cut opens nothing", weg: "link", adresse: lang(1025), offen: [] },
    { name: "the page's own console line of the same words opens nothing", weg: "konsole", adresse: "https://example.org/konsole", offen: [] },
    { name: "a replace after it", weg: "ersetzen", adresse: "http://localhost:1/danach" },
  ];
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      const vorher = auf.jetzt().length;
      const hier = await s.ausfuehren(
        `if (args[0] === "link") {
           const a = document.createElement("a"); a.href = args[1]; a.textContent = "x";
           document.body.appendChild(a); a.click(); a.remove();
         } else if (args[0] === "fenster") window.open(args[1]);
         else if (args[0] === "ersetzen") location.replace(args[1]);
         else if (args[0] === "konsole") console.error("Not allowed to use restricted network port 1: " + args[1]);
         else location.href = args[1];
         await new Promise((r) => setTimeout(r, 800));
         return location.href;`,
        [fall.weg, fall.adresse],
      );
      assert.equal(hier, "lorvo://localhost/app.html");
      const offen = fall.offen ?? [fall.adresse];
      if (offen.length === 0) await warte(1000);
      assert.deepEqual((await auf.zeilen(vorher + offen.length)).slice(vorher), offen);
      assert.equal(await s.ausfuehren(`return !!window.LorvoHuelle && document.readyState === "complete";`), true, "the app's page is still there");
    });
  }
});
