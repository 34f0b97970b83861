#include "gemeinsam/datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gemeinsam {

namespace {

std::atomic<std::uint64_t> zaehler{0};

// Closes the descriptor on every path out.
class Deskriptor {
public:
    explicit Deskriptor(int fd = -1) : fd_(fd) {}
    ~Deskriptor() { schliessen(); }
    Deskriptor(Deskriptor const&) = delete;
    Deskriptor& operator=(Deskriptor const&) = delete;
    Deskriptor& operator=(Deskriptor&& b) noexcept {
        if (this != &b) {
            schliessen();
            fd_ = b.fd_;
            b.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    int schliessen() {
        int r = 0;
        if (fd_ >= 0) r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

}  // namespace

std::uint64_t laufnummer() { return zaehler.fetch_add(1); }

std::string os_fehler(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::string os_fehler(std::error_code const& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return os_fehler(ec.value());
    return ec.message();
}

namespace {

// The first line of a small system file, or nothing.
std::string erste_zeile(char const* pfad) {
    std::string text;
    int fd = ::open(pfad, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char puffer[256];
    ssize_t n = ::read(fd, puffer, sizeof puffer);
    ::close(fd);
    if (n > 0) text.assign(puffer, static_cast<std::size_t>(n));
    if (auto ende = text.find('\n'); ende != std::string::npos) text.resize(ende);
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
    mischen(std::string_view("\0", 1));
    mischen(wert);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

struct Hier {
    TmpHerkunft herkunft;
    bool dauerhaft = false;
};

Hier const& hier() {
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
    wer.pid = static_cast<std::uint32_t>(::getpid());
    return tmp_name(wer, laufnummer());
}

std::optional<TmpHerkunft> tmp_herkunft(std::string_view name) {
    if (name.substr(0, tmp_praefix.size()) != tmp_praefix) return std::nullopt;
    name.remove_prefix(tmp_praefix.size());
    TmpHerkunft wer;
    for (auto* teil : {&wer.wirt, &wer.boot}) {
        if (name.size() < 17 || name[16] != '-' || !hex16(name.substr(0, 16))) return std::nullopt;
        *teil = std::string(name.substr(0, 16));
        name.remove_prefix(17);
    }
    auto strich = name.find('-');
    if (strich == std::string_view::npos) return std::nullopt;
    std::string_view pid = name.substr(0, strich), nummer = name.substr(strich + 1);
    // Decimal as tmp_name writes it: digits only, no leading zero.
    auto dezimal = [](std::string_view t, std::size_t hoechstens) {
        if (t.empty() || t.size() > hoechstens || (t.size() > 1 && t[0] == '0')) return false;
        for (char c : t)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!dezimal(pid, 10) || !dezimal(nummer, 20)) return std::nullopt;
    std::uint64_t p = std::stoull(std::string(pid));
    if (p == 0 || p > 0x7fffffff) return std::nullopt;
    wer.pid = static_cast<std::uint32_t>(p);
    return wer;
}

Ergebnis<std::string, Lesefehler> datei_lesen(Pfad const& pfad, bool links_folgen) {
    using E = Ergebnis<std::string, Lesefehler>;
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (links_folgen ? 0 : O_NOFOLLOW);
    // Non-blocking so that a planted FIFO cannot hang the reader.
    Deskriptor fd(::open(pfad.c_str(), flags | O_NONBLOCK));
    if (fd.get() < 0) return E::fehler({errno, os_fehler(errno)});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return E::fehler({errno, os_fehler(errno)});
    if (!S_ISREG(st.st_mode)) return E::fehler({0, "keine Datei"});
    std::string inhalt;
    char puffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), puffer, sizeof puffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return E::fehler({errno, os_fehler(errno)});
        }
        if (n == 0) break;
        inhalt.append(puffer, static_cast<std::size_t>(n));
    }
    return inhalt;
}

Ergebnis<Pfad> beiseitelegen(Pfad const& datei, std::uint64_t ms) {
    Pfad neu = datei;
    neu += ".kaputt-" + std::to_string(ms);
    if (::rename(datei.c_str(), neu.c_str()) != 0) return fehlschlag(os_fehler(errno));
    return neu;
}

}  // namespace gemeinsam
