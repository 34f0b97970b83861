// The engine's line for a navigation it refused for its port: only that line
// names an address, and only while the engine has not cut it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "schale/gtk/erweiterung/kanal.h"

namespace {

using schale::gtk::kanal::gesperrte_adresse;

// Pads the port-1 address with 'a' to exactly n characters. The prefix is 19 characters long, so n
// must be at least 19 for the subtraction not to wrap.
std::string lang(std::size_t n) {
    std::string a = "http://localhost:1/";
    return a + std::string(n - a.size(), 'a');
}

TEST(Gesperrt, OnlyTheEnginesRefusalLineNamesAnAddressAndACutOneNone) {
    // The whole address is 1023 characters. The cut one is 511 characters, then "...", then 510
    // more, 1024 in all, and it must yield no address.
    std::string const ganz = lang(1023), gekuerzt = lang(511) + "..." + std::string(510, 'a');
    struct Fall {
        std::string zeile;
        std::optional<std::string> adresse;
    } faelle[] = {
        {"Not allowed to use restricted network port 1: http://localhost:1/", "http://localhost:1/"},
        {"Not allowed to use restricted network port 6000: http://127.0.0.1:6000/x", "http://127.0.0.1:6000/x"},
        // The address is the whole rest, whatever it holds.
        {"Not allowed to use restricted network port 25: https://example.org:25/a: b?c=1: 2",
         "https://example.org:25/a: b?c=1: 2"},
        {"Not allowed to use restricted network port 1: " + ganz, ganz},
        {"Not allowed to use restricted network port 1: " + gekuerzt, std::nullopt},
        {"Not allowed to use restricted network port 1: ", std::nullopt},
        {"Not allowed to use restricted network port : http://localhost:1/", std::nullopt},
        {"Not allowed to use restricted network port 1 http://localhost:1/", std::nullopt},
        {"Not allowed to use restricted network port 1", std::nullopt},
        {"Not allowed to use restricted network port ", std::nullopt},
        {"Not allowed to load local resource: file:///etc/hostname", std::nullopt},
        {"Refused to load http://localhost:1/bild.png because it does not appear in the img-src directive of the "
         "Content Security Policy.",
         std::nullopt},
        {" Not allowed to use restricted network port 1: http://localhost:1/", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.zeile.substr(0, 120));
        // A match needs the exact message at the very start, a port number, and a colon and blank
        // followed by a non-empty rest. A leading blank or any other message yields nothing.
        auto a = gesperrte_adresse(f.zeile);
        ASSERT_EQ(a.has_value(), f.adresse.has_value());
        if (a) {
            EXPECT_EQ(std::string(*a), *f.adresse);
        }
    }
    // Checked after the loop, this confirms the cut case had the intended total length.
    ASSERT_EQ(gekuerzt.size(), 1024u);
}

}  // namespace
