// Byte answers through the command scheme, in pieces: the engine moves one
// scheme answer slower the larger it is, and every other answer of the page
// waits behind it. A large answer goes out as its first piece and a header
// naming the rest; the bridge fetches the others, each through the grant.
// All pieces come from the one sealed copy, so the page gets one version.
// The engine hands a scheme answer to the page 8 KiB at a time, each block in
// a shared memory segment of its own, whatever the piece or stream; that holds
// this path to about a tenth of the channel's speed, so larger answers are
// refused here and only the extension's channel serves them.
#include <glib.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "aufruf/aufruf.h"
#include "schale/gtk/app.h"

namespace schale::gtk {

namespace {

// The engine sends a piece's blocks without waiting for the page to take
// them, so every byte in flight (two pieces) is ahead of the next small answer.
constexpr std::size_t teil_bytes = 512 << 10;
// Above this, a read on this path takes many seconds and ten times what the
// channel needs; it is refused with the limit (the command looks first).
constexpr std::size_t hoechstens = teile_hoechstens;
// What the host holds for pieces not yet fetched: at most this many answers of `hoechstens`.
constexpr std::size_t max_offen = 8;
constexpr gint64 frist_us = 30 * G_USEC_PER_SEC;

constexpr char const* text_zu_viele = "Zu viele Dateien werden gerade gelesen — bitte noch einmal versuchen";
constexpr char const* text_abgelaufen = "Die Datei wird nicht mehr bereitgehalten — bitte noch einmal lesen";

std::string neue_id() {
    return text_von(GText(g_uuid_string_random()));
}

bool zahl(std::string_view text, std::uint64_t& wert) {
    if (text.empty() || text.size() > 19) return false;
    wert = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        wert = wert * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

void GtkApp::teile_senden(WebKitURISchemeRequest* anfrage, Bytes bytes) {
    auto inhalt = bytes.inhalt();
    if (inhalt.size() > hoechstens) return ablehnen(anfrage, 400, aufruf::zu_gross_fuer_weg(hoechstens));
    if (inhalt.size() <= teil_bytes) {
        if (bytes.datei) return antwort_senden(anfrage, std::move(bytes.datei));
        return antwort_senden(anfrage, 200, "application/octet-stream", std::move(bytes.daten));
    }
    if (teile_.size() >= max_offen) return ablehnen(anfrage, 503, text_zu_viele);
    std::uint64_t anzahl = (inhalt.size() + teil_bytes - 1) / teil_bytes;
    auto id = neue_id();
    auto geteilt = std::make_shared<Bytes const>(std::move(bytes));
    std::vector<bool> geholt(anzahl, false);
    geholt[0] = true;
    teile_[id] = Bereit{geteilt, anzahl, std::move(geholt), anzahl - 1, g_get_monotonic_time()};
    teile_uhr_stellen();
    char kopf[128];
    std::snprintf(kopf, sizeof kopf, "%s/%" PRIu64 "/%zu", id.c_str(), anzahl, inhalt.size());
    teil_antworten(anfrage, geteilt, 0, kopf);
}

void GtkApp::teil_antworten(WebKitURISchemeRequest* anfrage, std::shared_ptr<Bytes const> bytes, std::uint64_t index,
                            char const* kopf) {
    auto inhalt = bytes->inhalt().substr(index * teil_bytes, teil_bytes);
    auto* halter = new std::shared_ptr<Bytes const>(std::move(bytes));
    GZeiger<GBytes> stueck(g_bytes_new_with_free_func(
        inhalt.data(), inhalt.size(), [](gpointer h) { delete static_cast<std::shared_ptr<Bytes const>*>(h); },
        halter));
    bytes_senden(anfrage, 200, "application/octet-stream", std::move(stueck), kopf);
}

void GtkApp::teil_senden(WebKitURISchemeRequest* anfrage, std::string_view wert) {
    auto strich = wert.find('/');
    std::uint64_t index = 0;
    auto it = strich == std::string_view::npos ? teile_.end() : teile_.find(std::string(wert.substr(0, strich)));
    if (it == teile_.end() || !zahl(wert.substr(strich + 1), index) ||
        index == 0 || index >= it->second.anzahl)
        return ablehnen(anfrage, 410, text_abgelaufen);
    auto bytes = it->second.bytes;
    it->second.zuletzt = g_get_monotonic_time();
    // The copy goes once every piece is out; a piece fetched again counts once.
    if (!it->second.geholt[index]) {
        it->second.geholt[index] = true;
        if (--it->second.offen == 0) teile_.erase(it);
    }
    teil_antworten(anfrage, std::move(bytes), index, nullptr);
}

void GtkApp::teile_uhr_stellen() {
    if (teile_uhr_) return;
    teile_uhr_ = true;
    g_timeout_add_seconds(
        5,
        [](gpointer p) -> gboolean {
            auto* app = static_cast<GtkApp*>(p);
            gint64 jetzt = g_get_monotonic_time();
            std::erase_if(app->teile_, [jetzt](auto const& e) { return jetzt - e.second.zuletzt > frist_us; });
            if (!app->teile_.empty()) return G_SOURCE_CONTINUE;
            app->teile_uhr_ = false;
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace schale::gtk
