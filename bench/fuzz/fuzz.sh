#!/usr/bin/env bash
# Builds the fuzz targets of the host's file readers and of the chunk store with clang and libFuzzer and
# runs each for a bounded time (default 60 s). Not part of CI.
#   bench/fuzz/fuzz.sh [seconds] [extra libFuzzer flags…]
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v clang++ >/dev/null || { echo "clang++ fehlt: apt-get install clang" >&2; exit 1; }
dauer="${1:-60}"; shift || true
aus=build-fuzz
mkdir -p "$aus/korpus"
quellen=(
  src/aufruf/aufruf.cpp src/gemeinsam/json.cpp src/gemeinsam/text.cpp src/gemeinsam/datei.cpp src/gemeinsam/zeit.cpp
  src/gemeinsam/pool.cpp src/gemeinsam/thread.cpp
  src/ordnerliste/eintrag.cpp src/ordnerliste/marke.cpp src/ordnerliste/pfad.cpp src/ordnerliste/fehler.cpp
  src/ordnerwahl/konfig.cpp src/system/linux/prozess.cpp src/system/linux/ordner.cpp src/schale/app.cpp
  bench/fuzz/leser_fuzz.cpp
)
# shellcheck disable=SC2046
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc $(pkg-config --cflags --libs glib-2.0) "${quellen[@]}" $(pkg-config --libs glib-2.0) -lpthread \
  -o "$aus/leser_fuzz"
# A few well-formed files to start from.
printf '%s' '{"v":1,"aktiv":"konto","ordner":[{"id":"konto","art":"konto","angelegt":1,"zusatz":{"a":[1.5,"x"]}},{"id":"o0123456789","art":"lokal","name":"Mathe","pfad":"/home/a/Mathe","angelegt":2}]}' >"$aus/korpus/liste.json"
printf '%s' '{"v":1,"status":"liste","von":"/a","am":5,"id":"o0123456789","angelegt":6}' >"$aus/korpus/marke.json"
printf '%s' '{"v":1,"wurzel":"/w","vermerke":[{"nr":1,"art":"umzug","von":"","nach":"/n","am":2,"kopiert":0,"gleich":0,"bytes":0,"umbenannt":[["a","b"]]}],"verlassen":[["/v",5]]}' >"$aus/korpus/konfig.json"
"$aus/leser_fuzz" -max_total_time="$dauer" -max_len=8192 "$@" "$aus/korpus"

# The chunk store: headers, orders, duplicates, partial reads and ages.
stuecke_quellen=(src/schale/stuecke.cpp src/system/linux/speicher.cpp bench/fuzz/stuecke_fuzz.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "${stuecke_quellen[@]}" -lpthread -o "$aus/stuecke_fuzz"
mkdir -p "$aus/korpus-stuecke"
exec "$aus/stuecke_fuzz" -max_total_time="$dauer" -max_len=4096 "$@" "$aus/korpus-stuecke"
