// The address reader hands out only addresses that read back as what it
// checked: the same scheme and the same host, or nothing at all.
#include <gtest/gtest.h>

#include "gemeinsam/adresse.h"

namespace {

TEST(Adresse, WhatPassesReadsBackAsChecked) {
    struct Fall {
        char const* eingabe;
        bool gilt;
        char const* schema = "";
        char const* host = nullptr;  // nullptr: no host
        char const* text = nullptr;  // what goes out, where the row names it
    };
    Fall const faelle[] = {
        {"https://example.org/a?b#c", true, "https", "example.org"},
        {"HTTPS://ExAmple.ORG:443/x/../y", true, "https", "example.org"},
        {"https://exa%6Dple.org/", true, "https", "example.org"},
        {"https://[::1]:8443/x", true, "https", "::1"},
        {"http://[2001:DB8::1]/", true, "http", "2001:db8::1"},
        {"http://1.2.3.4:80/p", true, "http", "1.2.3.4"},
        {"mailto:jemand@example.org", true, "mailto"},
        {"lorvo://localhost/app.html", true, "lorvo", "localhost"},
        {"lorvo://LOCALHOST/app.html", true, "lorvo", "LOCALHOST"},
        // What the page's own parser reads, the reader reads the same way.
        {"https://example.org/rabatt?q=100%", true, "https", "example.org", "https://example.org/rabatt?q=100%25"},
        {"https://example.org/a%zz", true, "https", "example.org", "https://example.org/a%25zz"},
        {"https://example.org/%", true, "https", "example.org", "https://example.org/%25"},
        {"https://example.org/a#%", true, "https", "example.org", "https://example.org/a#%25"},
        {"mailto:rabatt%@example.org", true, "mailto", nullptr, "mailto:rabatt%25@example.org"},
        {"  https://example.org/x \t\r\n", true, "https", "example.org", "https://example.org/x"},
        {"\n mailto:jemand@example.org ", true, "mailto", nullptr, "mailto:jemand@example.org"},
        {"https:example.org/pfad", true, "https", "example.org", "https://example.org/pfad"},
        {"HTTP:/example.org/x", true, "http", "example.org", "http://example.org/x"},
        {"https:\\\\example.org\\a\\b?c\\d", true, "https", "example.org", "https://example.org/a/b?c\\d"},
        // A backslash ends the host as a slash would: the page and its browser
        // name the first host here, not the one behind the "@".
        {"https://andere.example\\@example.org/", true, "https", "andere.example", "https://andere.example/@example.org/"},
        // What stands before the "@" is the user, never the host.
        {"https://example.org@andere.example/", true, "https", "andere.example", "https://example.org@andere.example/"},
        {"https://example.org/a b", true, "https", "example.org", "https://example.org/a%20b"},
        // Dot segments that leave "//" and no host: no text can be built.
        {"mailto:a/..//b", false},
        {"foo:x/..//y", false},
        // A colon decoded into a host is no IPv6 literal.
        {"https://dead%3abeef%3a8443/", false},
        {"http://1.2.3.4%3a80/p", false},
        {"https://a%3A1/", false},
        // A decoded "%" or other delimiter in a host of any scheme.
        {"mailto://U%25", false},
        {"mailto://a%3ab/", false},
        {"foo://h%2Fx/", false},
        {"lorvo://localhost%2Fx/app.html", false},
        {"https://a%40b/", false},
        {"https://[fe80::1%25eth0]/", false},
        // A host that the name mapping leaves empty: written out, the address
        // would be read with the next name as its host.
        {"https://%E3%80%82//example.org/", false},
        {"http:%E3%80%82//example.org/x", false},
        // A lone "%" in a host is no host.
        {"https://a%zz/", false},
        {"https://exa%/", false},
        {"https://exa mple.org/", false},
        // Control characters inside an address, blanks or not.
        {"https://exa\tmple.org/", false},
        {"https://example.org/a\tb", false},
        {"https://example.org/a\nb", false},
        {"https://example.org/\x01", false},
        {"https://example.org/\x7F", false},
        {"\x01https://example.org/", false},
        {"mailto:a\rb@example.org", false},
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.eingabe);
        auto a = gemeinsam::adresse_lesen(f.eingabe);
        EXPECT_EQ(a.ok(), f.gilt) << (a ? a->text : a.fehler());
        if (!a || !f.gilt) continue;
        EXPECT_EQ(a->schema, f.schema);
        EXPECT_EQ(a->host.has_value(), f.host != nullptr);
        if (f.host && a->host) {
            EXPECT_EQ(*a->host, f.host);
        }
        if (f.text) {
            EXPECT_EQ(a->text, f.text);
        }
        // What goes out is read as the same scheme and host, and stays as it is.
        auto wieder = gemeinsam::adresse_lesen(a->text);
        ASSERT_TRUE(wieder.ok()) << a->text;
        EXPECT_EQ(wieder->schema, a->schema);
        EXPECT_EQ(wieder->host, a->host) << a->text;
        EXPECT_EQ(wieder->text, a->text);
    }
}

}  // namespace
