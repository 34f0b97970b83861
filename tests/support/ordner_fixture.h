#pragma once
// An app set up as at start, with its open folder (the default account
// folder) and a folder outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lib/start.h"
#include "support/baum.h"
#include "support/testschale.h"

namespace test {

// A fresh HOME with its Documents folder; `starten` runs the real set-up.
struct FrischesKonto : ::testing::Test {
    Heim heim;
    std::unique_ptr<Testschale> app;
    fs::path doku, konto;

    void SetUp() override {
        doku = fs::canonical(heim.pfad()) / "Documents";
        fs::create_directories(doku);
        konto = doku / "Lorvo";
    }
    void starten() {
        app = std::make_unique<Testschale>();
        ASSERT_TRUE(lib::einrichten(*app));
    }
    aufruf::json rufen(std::string const& name, aufruf::json argumente = aufruf::json::object()) {
        return als_json(app->rufen(name, std::move(argumente)));
    }
};

struct OffenerOrdner : ::testing::Test {
    Heim heim;
    Testschale app;
    fs::path wurzel;
    fs::path draussen;

    void SetUp() override {
        auto e = lib::einrichten(app);
        ASSERT_TRUE(e.ok()) << e.fehler();
        auto stand = als_json(app.rufen("ordner_wurzel"));
        ASSERT_TRUE(stand["erreichbar"].get<bool>()) << stand.dump();
        wurzel = stand["pfad"].get<std::string>();
        draussen = heim.pfad() / "draussen";
        fs::create_directories(draussen);
    }

    aufruf::Rueckgabe rufen(std::string const& befehl, aufruf::json argumente) {
        return app.rufen(befehl, std::move(argumente));
    }
    aufruf::Rueckgabe ablegen(std::string const& pfad, std::string bytes, std::map<std::string, std::string> kopf = {}) {
        kopf["x-lorvo-pfad"] = pfad;
        return app.rufen_roh("ordner_schreiben", std::move(bytes), std::move(kopf));
    }
};

// The rejection text, or "ok" for an answer.
inline std::string ausgang(aufruf::Rueckgabe const& r) {
    if (auto* a = std::get_if<aufruf::Ablehnung>(&r)) return a->text;
    return "ok";
}

}  // namespace test

namespace test {

// As the page sends x-lorvo-pfad: every byte but letters, digits and -_.!~*'() as %XX.
inline std::string kodieren(std::string const& text) {
    static char const hex[] = "0123456789ABCDEF";
    std::string aus;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            aus.push_back(static_cast<char>(c));
        } else {
            aus += '%';
            aus += hex[c >> 4];
            aus += hex[c & 15];
        }
    }
    return aus;
}

}  // namespace test
