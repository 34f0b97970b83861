// ordner_merken with a zusatz the page may send (20000 levels deep, a flat
// object of 40000 keys, a small one that is kept), body text in and answer out
// through the command handler, against the JSON library's own unordered parse
// of the same text, measured in the same run.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "lib/befehl.h"
#include "lib/start.h"
#include "leere_app.h"
#include "schale/schale.h"

namespace {

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

// The body goes in as raw text rather than parsed arguments, and a refusal is turned into
// {"ok":false,"abgelehnt":…}, so every case can be judged by "ok".
json rufen(bench::LeereApp& app, std::string text) {
    std::promise<json> p;
    aufruf::Aufruf a;
    a.name = "ordner_merken";
    a.json_text = std::move(text);
    lib::befehl_verteilen(app, std::move(a), [&](aufruf::Rueckgabe r) {
        if (auto* j = std::get_if<json>(&r))
            p.set_value(*j);
        else
            p.set_value(json{{"ok", false}, {"abgelehnt", std::get<aufruf::Ablehnung>(r).text}});
    });
    return p.get_future().get();
}

// Wraps the extra part as the "zusatz" of the account folder.
std::string koerper(std::string const& zusatz) { return R"({"id":"konto","zusatz":)" + zusatz + "}"; }

}  // namespace

int main(int argc, char** argv) {
    int runden = argc > 1 ? std::atoi(argv[1]) : 5;
    auto frisch = bench::frisches_heim();
    if (!frisch) return 1;
    fs::path heim = *frisch;
    bench::LeereApp app;
    if (!lib::einrichten(app)) return 1;

    std::string tief, breit = "{", klein = R"({"b":[1,2,{"y":1,"x":2}],"a":"text"})";
    // Nesting: with two levels the text would be {"a":{"a":1}}; here there are 20000 openings,
    // then 1, then 20000 closing braces.
    for (int i = 0; i < 20000; ++i) tief += R"({"a":)";
    tief += "1" + std::string(20000, '}');
    // Keys count down from 39999 to 0, only the first without a leading comma, giving
    // {"39999":0,…,"0":0}, which is in descending order.
    for (int i = 40000; i-- > 0;) breit += (i == 39999 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    breit += "}";

    int fehler = 0;
    // zusatz points at the source string, so its address tells the check below which case this is.
    for (auto [name, zusatz] : {std::pair{"20000 levels", &tief}, {"40000 keys", &breit}, {"small, kept", &klein}}) {
        std::string const text = koerper(*zusatz);
        double merken = 0, lesen = 0;
        for (int r = 0; r < runden; ++r) {
            auto t0 = Uhr::now();
            // With exceptions off, a failed parse yields a discarded value instead of throwing; it
            // is timed before the command.
            auto bloss = nlohmann::json::parse(text, nullptr, false);
            lesen += std::chrono::duration<double>(Uhr::now() - t0).count();
            t0 = Uhr::now();
            json antwort = rufen(app, text);
            merken += std::chrono::duration<double>(Uhr::now() - t0).count();
            // Only the small extra part may come back with ok true; the deep and the wide one must
            // be refused.
            if (antwort["ok"] != (zusatz == &klein)) {
                std::fprintf(stderr, "unerwartete Antwort: %s\n", antwort.dump().c_str());
                fehler = 1;
            }
        }
        std::printf("%-12s ordner_merken %8.3f ms, unordered parse of the body %8.3f ms, ratio %.2f\n", name,
                    merken / runden * 1e3, lesen / runden * 1e3, merken / lesen);
    }
    fs::remove_all(heim);
    // Nonzero if any round answered otherwise than expected.
    return fehler;
}
