/*
 * Makes and reads the names of temporary files, and turns std::error_code values into the failure
 * texts and numbers used elsewhere. hier() reads the boot id and the machine id once, hashes each
 * together with a purpose label, and keeps the result for the whole process. tmp_name() joins
 * those keys with getpid() and the next value of the shared counter. tmp_herkunft() undoes exactly
 * that form and refuses any name that tmp_name could not have written.
 */
#include "gemeinsam/datei.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace gemeinsam {

namespace {
std::atomic<std::uint64_t> zaehler{0};
}  // namespace

// fetch_add returns the value before the step, so the first call yields 0, and no two threads ever
// get the same number.
std::uint64_t laufnummer() { return zaehler.fetch_add(1); }

namespace {
// Only these categories hold errno values; a number from any other category would mean something
// else to strerror.
bool vom_system(std::error_code const& ec) {
    return ec.category() == std::system_category() || ec.category() == std::generic_category();
}
}  // namespace

std::string os_fehler(std::error_code const& ec) {
    if (vom_system(ec)) return os_fehler(ec.value());
    return ec.message();
}

int os_nummer(std::error_code const& ec) {
    return vom_system(ec) ? ec.value() : 0;
}

Fehlschlag os_fehlschlag(std::error_code const& ec) {
    return os_fehlschlag(os_nummer(ec), os_fehler(ec));
}

namespace {

// The first line of a small system file, or nothing.
std::string erste_zeile(char const* pfad) {
    std::string text;
    // If the file is missing or unreadable, the stream fails, getline leaves `text` empty, and
    // callers get "".
    std::ifstream datei(pfad, std::ios::binary);
    std::getline(datei, text);
    return text;
}

// 64-bit FNV-1a: the machine id is not to be read off the names it keys.
std::string schluessel(std::string_view zweck, std::string_view wert) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mischen = [&](std::string_view t) {
        for (unsigned char c : t) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
    };
    mischen(zweck);
    // A zero byte separates purpose and value, so ("ab","c") and ("a","bc") hash differently.
    mischen(std::string_view("\0", 1));
    mischen(wert);
    // %016llx pads with zeros, so the key is always 16 lower-case hex digits, the form hex16
    // checks.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

struct Hier {
    TmpHerkunft herkunft;
    bool dauerhaft = false;
};

Hier const& hier() {
    // A static local is built only once, even with several threads, so every name in the process
    // carries the same keys.
    static Hier const h = [] {
        Hier h;
        std::string boot = erste_zeile("/proc/sys/kernel/random/boot_id");
        std::string maschine = erste_zeile("/etc/machine-id");
        if (maschine.empty()) maschine = erste_zeile("/var/lib/dbus/machine-id");
        h.herkunft.boot = schluessel("lorvo-boot", boot);
        h.dauerhaft = !maschine.empty() && !boot.empty();
        // Without a machine id the boot stands for the host: files of earlier
        // boots then cannot be proven ours and are kept.
        h.herkunft.wirt = schluessel("lorvo-wirt", h.dauerhaft ? maschine : "boot:" + boot);
        return h;
    }();
    return h;
}

bool hex16(std::string_view t) {
    if (t.size() != 16) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

TmpHerkunft const& tmp_hier() { return hier().herkunft; }
bool tmp_wirt_dauerhaft() { return hier().dauerhaft; }

std::string tmp_name(TmpHerkunft const& wer, std::uint64_t n) {
    return std::string(tmp_praefix) + wer.wirt + "-" + wer.boot + "-" + std::to_string(wer.pid) + "-" +
           std::to_string(n);
}

std::string tmp_name() {
    TmpHerkunft wer = tmp_hier();
    // The pid is read on each call, not cached, so a forked child writes its own pid.
    wer.pid = static_cast<std::uint32_t>(::getpid());
    return tmp_name(wer, laufnummer());
}

std::optional<TmpHerkunft> tmp_herkunft(std::string_view name) {
    if (name.substr(0, tmp_praefix.size()) != tmp_praefix) return std::nullopt;
    name.remove_prefix(tmp_praefix.size());
    TmpHerkunft wer;
    for (auto* teil : {&wer.wirt, &wer.boot}) {
        // Each key takes 17 characters: 16 hex digits followed by '-'.
        if (name.size() < 17 || name[16] != '-' || !hex16(name.substr(0, 16))) return std::nullopt;
        *teil = std::string(name.substr(0, 16));
        name.remove_prefix(17);
    }
    auto strich = name.find('-');
    if (strich == std::string_view::npos) return std::nullopt;
    std::string_view pid = name.substr(0, strich), nummer = name.substr(strich + 1);
    // Decimal as tmp_name writes it: digits only, no leading zero.
    auto dezimal = [](std::string_view t, std::size_t hoechstens) {
        // 10 and 20 are the digit counts of the largest 32-bit and 64-bit values. Leading zeros
        // are refused, so each writer has only one spelling.
        if (t.empty() || t.size() > hoechstens || (t.size() > 1 && t[0] == '0')) return false;
        for (char c : t)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!dezimal(pid, 10) || !dezimal(nummer, 20)) return std::nullopt;
    // With at most 10 digits, stoull cannot overflow here.
    std::uint64_t p = std::stoull(std::string(pid));
    if (p == 0 || p > 0x7fffffff) return std::nullopt;
    wer.pid = static_cast<std::uint32_t>(p);
    return wer;
}

}  // namespace gemeinsam
