// What a frame on the app's own page loads never leaves the window, not even
// when the engine refuses it for its port and leaves only a console line; the
// page's own navigation to such a port still reaches the default program.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { anzeigeBeenden, mitAufzeichner, warte } from "./harness.mjs";

after(anzeigeBeenden);

// A frame that navigates itself to `ziel` and then tells its parent; the
// engine refuses the port when the navigation starts, before the message.
const selbst = (ziel) =>
  `<script>location.href = ${JSON.stringify(ziel)}; setTimeout(() => parent.postMessage("fertig", "*"));</script>`;

test("a load refused for its port in a frame opens nothing", async (t) => {
  const { s, auf } = await mitAufzeichner(t);
  const faelle = [
    {
      name: "an iframe the content policy refuses",
      // The engine refuses it while the frame is put in.
      rahmen: { src: "http://x.example:6000/i" },
      warten: "sofort",
    },
    {
      name: "the same iframe inside a shadow root",
      rahmen: { src: "http://x.example:6000/schatten" },
      warten: "sofort",
      schatten: true,
    },
    {
      name: "a data: frame that sets its address",
      rahmen: { src: "data:text/html," + encodeURIComponent(selbst("http://y.example:6000/d")) },
      warten: "nachricht",
    },
    {
      name: "a sandboxed frame that sets its address",
      rahmen: { sandbox: "allow-scripts", srcdoc: selbst("http://z.example:6000/s") },
      warten: "nachricht",
    },
    {
      name: "a sandboxed frame's link to a blocked port",
      rahmen: {
        sandbox: "allow-scripts",
        srcdoc: `<a href="http://z.example:6000/link">x</a><script>document.querySelector("a").click();
          setTimeout(() => parent.postMessage("fertig", "*"));</script>`,
      },
      warten: "nachricht",
    },
    // The line does not say which frame's load was refused: while the page
    // holds a frame, its own navigation cannot be told apart and is dropped.
    {
      name: "the page's own navigation while a frame is there",
      rahmen: { src: "about:blank" },
      warten: "laden",
      danach: "http://localhost:1/neben-rahmen",
    },
  ];
  let nummer = 0;
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      const vorher = auf.jetzt().length;
      // After the frame, with no frame left, the page's own navigation to a
      // blocked port: it opens, and it comes after anything the frame let out.
      const marke = `http://localhost:1/marke-${++nummer}`;
      const hier = await s.ausfuehren(
        `const [merkmale, warten, schatten, danach, marke] = args;
         const f = document.createElement("iframe");
         const fertig = new Promise((ok) => {
           if (warten === "sofort") ok();
           else if (warten === "laden") f.addEventListener("load", ok, { once: true });
           else window.addEventListener("message", (e) => e.source === f.contentWindow && e.data === "fertig" && ok());
         });
         for (const [k, v] of Object.entries(merkmale)) f.setAttribute(k, v);
         const ort = document.createElement("div");
         document.body.appendChild(ort);
         (schatten ? ort.attachShadow({ mode: "open" }) : ort).appendChild(f);
         await fertig;
         if (danach) {
           location.href = danach;
           await new Promise((ok) => setTimeout(ok));
         }
         ort.remove();
         location.href = marke;
         return location.href;`,
        [fall.rahmen, fall.warten, !!fall.schatten, fall.danach ?? null, marke],
      );
      assert.equal(hier, "lorvo://localhost/app.html");
      for (let i = 0; i < 150 && !auf.jetzt().includes(marke); i++) await warte(100);
      assert.deepEqual(auf.jetzt().slice(vorher), [marke]);
      assert.equal(
        await s.ausfuehren(`return !!window.LorvoHuelle && document.readyState === "complete" && window.length === 0;`),
        true,
        "the app's page is still there, without the frame",
      );
    });
  }
});
