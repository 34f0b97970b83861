// The host's share of a small JSON command: decoding the request body,
// dispatching, answering and encoding the answer, in process.
#include <chrono>
#include <cstdio>
#include <future>

#include "beenden/beenden.h"
#include "lib/befehl.h"
#include "leere_app.h"
#include "schale/schale.h"

using Leer = bench::LeereApp;

int main(int argc, char** argv) {
    // Calls come from the first argument, 20000 without one; the total time is divided by this
    // count.
    int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    Leer app;
    app.verwalten(std::make_shared<beenden::Beenden>());
    std::string const koerper = R"({"nr":999})";
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        aufruf::Aufruf a;
        a.name = "beenden_bereit";
        a.json_text = koerper;
        a.kopf["content-type"] = "application/json";
        std::string antwort;
        // The answer is dumped to text inside the callback, so the measured time includes
        // encoding; std::get throws if the result is not an ordered_json.
        lib::befehl_verteilen(app, std::move(a), [&](aufruf::Rueckgabe r) {
            antwort = std::get<nlohmann::ordered_json>(r).dump();
        });
    }
    // For example, 20000 calls taking 60 ms in total print 3.000 µs.
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
    std::printf("host dispatch of beenden_bereit, in process: %.3f µs\n", us);
    return 0;
}
