// ordner_merken with a zusatz the page may send (20000 levels deep, a flat
// object of 40000 keys, a small one that is kept) against reading the same
// body text, which the shell does anyway, measured in the same run.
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

json rufen(bench::LeereApp& app, json argumente) {
    std::promise<json> p;
    aufruf::Aufruf a;
    a.name = "ordner_merken";
    a.argumente = std::move(argumente);
    lib::befehl_verteilen(app, std::move(a), [&](aufruf::Rueckgabe r) { p.set_value(std::get<json>(r)); });
    return p.get_future().get();
}

std::string koerper(std::string const& zusatz) { return R"({"id":"konto","zusatz":)" + zusatz + "}"; }

}  // namespace

int main(int argc, char** argv) {
    int runden = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string vorlage = (fs::temp_directory_path() / "lorvo-bench-XXXXXX").string();
    if (!::mkdtemp(vorlage.data())) return 1;
    fs::path heim = vorlage;
    setenv("HOME", heim.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (heim / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (heim / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (heim / ".cache").c_str(), 1);
    bench::LeereApp app;
    if (!lib::einrichten(app)) return 1;

    std::string tief, breit = "{", klein = R"({"b":[1,2,{"y":1,"x":2}],"a":"text"})";
    for (int i = 0; i < 20000; ++i) tief += R"({"a":)";
    tief += "1" + std::string(20000, '}');
    for (int i = 40000; i-- > 0;) breit += (i == 39999 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    breit += "}";

    int fehler = 0;
    for (auto [name, zusatz] : {std::pair{"20000 levels", &tief}, {"40000 keys", &breit}, {"small, kept", &klein}}) {
        std::string const text = koerper(*zusatz);
        double merken = 0, lesen = 0;
        for (int r = 0; r < runden; ++r) {
            auto t0 = Uhr::now();
            json argumente = json::parse(text);
            lesen += std::chrono::duration<double>(Uhr::now() - t0).count();
            t0 = Uhr::now();
            json antwort = rufen(app, std::move(argumente));
            merken += std::chrono::duration<double>(Uhr::now() - t0).count();
            if (antwort["ok"] != (zusatz == &klein)) {
                std::fprintf(stderr, "unerwartete Antwort: %s\n", antwort.dump().c_str());
                fehler = 1;
            }
        }
        std::printf("%-12s ordner_merken %8.3f ms, reading the body %8.3f ms, ratio %.2f\n", name,
                    merken / runden * 1e3, lesen / runden * 1e3, merken / lesen);
    }
    fs::remove_all(heim);
    return fehler;
}
