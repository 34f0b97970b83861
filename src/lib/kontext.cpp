/*
 * Builds the host's fixed context once and answers requests against it. kontext_bauen fills in the
 * product values, a twelve-directive content security policy, an allow/deny permission pair per
 * command and a sorted grant list taken from the command table, and the embedded assets.
 * seite_liefern serves the asset scheme: it normalizes the path, tries its fallbacks against the
 * assets, decompresses the first hit with Brotli on each request and adds the policy header only
 * to HTML. freigegeben binary-searches the grant list, so it relies on kontext_bauen having sorted
 * it.
 */
#include "lib/kontext.h"

#include <brotli/decode.h>

#include <algorithm>

#include "lib/befehl.h"

// LORVO_VERSION, LORVO_BACKEND_HOST and LORVO_WEBSITE_HOST come from the build.

namespace lib {

namespace {

// The shell's own event commands, granted besides the table's.
constexpr std::string_view ereignis_hoeren = "event_listen";
constexpr std::string_view ereignis_loesen = "event_unlisten";

// Appends the command after the prefix and turns every underscore into a hyphen, e.g. "allow-"
// with "ordner_liste" gives "allow-ordner-liste".
std::string berechtigungsname(std::string_view vorsilbe, std::string_view befehl) {
    std::string n(vorsilbe);
    for (char c : befehl) n.push_back(c == '_' ? '-' : c);
    return n;
}

bool endet_mit(std::string_view s, std::string_view ende) {
    // The size check comes first so substr never starts past the end; an empty ende always
    // matches.
    return s.size() >= ende.size() && s.substr(s.size() - ende.size()) == ende;
}

// Takes the extension from the last dot of the key and lowercases it, so "/app.HTML" gives ".html"
// and "text/html". A key with no dot, or an extension not in the table, gives
// "application/octet-stream".
std::string mime_typ(std::string_view schluessel) {
    static constexpr std::pair<std::string_view, std::string_view> tabelle[] = {
        {".html", "text/html"},          {".js", "text/javascript"},     {".mjs", "text/javascript"},
        {".css", "text/css"},            {".json", "application/json"},  {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},       {".png", "image/png"},          {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},         {".gif", "image/gif"},          {".webp", "image/webp"},
        {".ico", "image/x-icon"},        {".woff2", "font/woff2"},       {".woff", "font/woff"},
        {".ttf", "font/ttf"},            {".otf", "font/otf"},           {".wasm", "application/wasm"},
        {".pdf", "application/pdf"},     {".txt", "text/plain"},         {".md", "text/markdown"},
        {".py", "text/x-python"},        {".mp3", "audio/mpeg"},         {".mp4", "video/mp4"},
        {".zip", "application/zip"},     {".tar", "application/x-tar"},
    };
    auto punkt = schluessel.rfind('.');
    if (punkt != std::string_view::npos) {
        std::string endung(schluessel.substr(punkt));
        // The lambda takes unsigned char so bytes above 0x7F never reach tolower as negative
        // values.
        std::transform(endung.begin(), endung.end(), endung.begin(), [](unsigned char c) { return std::tolower(c); });
        for (auto const& [e, m] : tabelle)
            if (e == endung) return std::string(m);
    }
    return "application/octet-stream";
}

Asset const* finden(Kontext const& k, std::string_view schluessel) {
    // lower_bound needs the assets sorted ascending by key; it returns the first entry not less
    // than the key, so an exact compare still follows.
    auto it = std::lower_bound(k.assets.begin(), k.assets.end(), schluessel,
                               [](Asset const& a, std::string_view s) { return a.schluessel < s; });
    if (it == k.assets.end() || it->schluessel != schluessel) return nullptr;
    // Points into the asset span; valid only as long as that storage lives.
    return &*it;
}

std::optional<std::string> entpacken(std::string_view brotli) {
    BrotliDecoderState* zustand = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!zustand) return std::nullopt;
    std::string aus;
    std::size_t ein_rest = brotli.size();
    auto const* ein = reinterpret_cast<uint8_t const*>(brotli.data());
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Starts at four times the input size, at least 4096 bytes, e.g. a 1000-byte input starts with
    // 4096.
    aus.resize(std::max<std::size_t>(brotli.size() * 4, 4096));
    std::size_t geschrieben = 0;
    // Runs only while the decoder asks for more output; success, an error, or truncated input
    // needing more input all end the loop.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The buffer doubles only once it is full; resizing may move the data, so the target
        // pointer is recomputed on each pass.
        if (geschrieben == aus.size()) aus.resize(aus.size() * 2);
        std::size_t aus_rest = aus.size() - geschrieben;
        auto* ziel = reinterpret_cast<uint8_t*>(aus.data() + geschrieben);
        r = BrotliDecoderDecompressStream(zustand, &ein_rest, &ein, &aus_rest, &ziel, nullptr);
        // aus_rest comes back as the unused space, so the bytes written so far are the size minus
        // what is left.
        geschrieben = aus.size() - aus_rest;
    }
    BrotliDecoderDestroyInstance(zustand);
    // Any result other than success, including input that ended early, gives no bytes at all.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    aus.resize(geschrieben);
    return aus;
}

}  // namespace

Kontext kontext_bauen() {
    Kontext k;
    k.produktname = "Lorvo";
    k.version = LORVO_VERSION;
    k.kennung = std::string(schale::kennung);
    k.beschreibung = "Lorvo als Desktop-App (Windows, Linux, macOS)";

    std::string const backend = LORVO_BACKEND_HOST;
    std::string const seite = LORVO_WEBSITE_HOST;
    // The directives are listed alphabetically, and csp_kopf joins them in this vector order.
    k.csp = {
        {"base-uri", "'self'"},
        {"connect-src", "'self' " + std::string(ipc_schema) + ": " + std::string(ipc_ursprung) +
                            " data: blob: https://" + backend + " wss://" + backend + " https://" + seite},
        {"default-src", "'self'"},
        {"font-src", "'self' data:"},
        {"form-action", "'self'"},
        {"frame-src", "'self' data: blob: https://" + backend},
        {"img-src", "'self' data: blob: https://" + backend},
        {"media-src", "'self' data: blob: https://" + backend},
        {"object-src", "'none'"},
        {"script-src", "'self' 'unsafe-inline' blob:"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"worker-src", "'self' blob:"},
    };
    // Two per command of the table, in name order.
    std::vector<std::string_view> namen;
    for (auto const& b : befehle()) namen.push_back(b.name);
    // Sorting first makes the permission list alphabetical by command, with allow before deny for
    // each.
    std::sort(namen.begin(), namen.end());
    for (auto befehl : namen) {
        k.berechtigungen.push_back({berechtigungsname("allow-", befehl), std::string(befehl), true});
        k.berechtigungen.push_back({berechtigungsname("deny-", befehl), std::string(befehl), false});
    }
    k.freigabe.assign(namen.begin(), namen.end());
    k.freigabe.emplace_back(ereignis_hoeren);
    k.freigabe.emplace_back(ereignis_loesen);
    // The two event commands are added after the table's names, so the list is sorted again for
    // the binary search in freigegeben.
    std::sort(k.freigabe.begin(), k.freigabe.end());
    k.assets = assets();
    return k;
}

// Joins as "directive sources" pairs with "; " between them and no trailing separator; an empty
// policy gives an empty string.
std::string csp_kopf(Kontext const& k) {
    std::string kopf;
    for (auto const& [direktive, quellen] : k.csp) {
        if (!kopf.empty()) kopf += "; ";
        kopf += direktive + " " + quellen;
    }
    return kopf;
}

std::optional<schale::Seite> seite_liefern(Kontext const& k, std::string_view pfad) {
    // At most one trailing and one leading slash are removed, e.g. "/docs/" becomes "docs"; an
    // empty path means "index.html".
    if (!pfad.empty() && pfad.back() == '/') pfad.remove_suffix(1);
    if (!pfad.empty() && pfad.front() == '/') pfad.remove_prefix(1);
    std::string p = pfad.empty() ? "index.html" : std::string(pfad);

    // For "docs" the tries are "/docs", "/docs.html", "/docs/index.html", then "/index.html", so
    // any unknown path gets the index page when it exists.
    std::string const versuche[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
    for (auto const& schluessel : versuche) {
        Asset const* a = finden(k, schluessel);
        if (!a) continue;
        auto bytes = entpacken(a->brotli);
        // A found asset that fails to decompress ends the lookup with nothing; later fallbacks are
        // not tried.
        if (!bytes) return std::nullopt;
        // The MIME type and the policy check use the key that matched, not the requested path.
        schale::Seite s{schluessel, std::move(*bytes), mime_typ(schluessel), std::nullopt};
        if (endet_mit(schluessel, ".html")) s.csp = csp_kopf(k);
        return s;
    }
    return std::nullopt;
}

bool freigegeben(Kontext const& k, std::string_view befehl) {
    return std::binary_search(k.freigabe.begin(), k.freigabe.end(), befehl);
}

}  // namespace lib
