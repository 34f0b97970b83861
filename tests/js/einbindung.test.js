// Every source file stands above all it includes, within its module too: the
// project's include graph has no cycle. Across modules the build's own walls
// refuse an upward include; inside one module only this check sees a loop.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";

const src = resolve(import.meta.dirname, "../../src");

function dateien(ordner) {
  return readdirSync(ordner, { withFileTypes: true }).flatMap((e) => {
    const p = join(ordner, e.name);
    if (e.isDirectory()) return dateien(p);
    return /\.(h|cpp)$/.test(e.name) ? [p] : [];
  });
}

// A file and its header are one unit: `x.cpp` including `x.h` is no edge.
const einheit = (pfad) => pfad.replace(/\.(h|cpp)$/, "");

function graph() {
  const kanten = new Map();
  for (const datei of dateien(src)) {
    const von = einheit(relative(src, datei));
    const ziele = kanten.get(von) ?? new Set();
    for (const [, ziel] of readFileSync(datei, "utf8").matchAll(/^#include "([^"]+)"/gm)) {
      const nach = einheit(ziel);
      if (nach !== von) ziele.add(nach);
    }
    kanten.set(von, ziele);
  }
  return kanten;
}

// The first cycle found, as the path that closes it, or null.
function kreis(kanten) {
  const zustand = new Map();
  const stapel = [];
  function besuche(k) {
    zustand.set(k, "offen");
    stapel.push(k);
    for (const n of kanten.get(k) ?? []) {
      if (zustand.get(n) === "offen") return [...stapel.slice(stapel.indexOf(n)), n];
      if (!zustand.has(n)) {
        const r = besuche(n);
        if (r) return r;
      }
    }
    stapel.pop();
    zustand.set(k, "fertig");
    return null;
  }
  for (const k of kanten.keys()) {
    if (zustand.has(k)) continue;
    const r = besuche(k);
    if (r) return r;
  }
  return null;
}

test("the include graph of src has no cycle", () => {
  const r = kreis(graph());
  assert.equal(r, null, r && `include cycle: ${r.join(" → ")}`);
});

test("the cycle check sees a loop through three units", () => {
  const g = new Map([["a", new Set(["b"])], ["b", new Set(["c"])], ["c", new Set(["a"])], ["d", new Set(["a"])]]);
  assert.deepEqual(kreis(g), ["a", "b", "c", "a"]);
  g.get("c").delete("a");
  assert.equal(kreis(g), null);
});
