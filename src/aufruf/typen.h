#pragma once
// One command call of the page as the shell hands it over, and its answer.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace aufruf {

using json = nlohmann::ordered_json;

// Bytes that lie outside the heap, in a shared-memory file of the system sealed
// against every change: the file commands hand out large reads this way, and
// the shell passes the file on without copying it.
class Speicherdatei {
public:
    virtual ~Speicherdatei() = default;
    // Open as long as this lives.
    virtual int fd() const = 0;
    // The bytes, mapped read-only.
    virtual std::string_view bytes() const = 0;
};

// Raw bytes, in either direction: in `daten`, or in `datei` when that is set.
struct Bytes {
    std::string daten;
    std::shared_ptr<Speicherdatei const> datei;
    std::string_view inhalt() const { return datei ? datei->bytes() : std::string_view(daten); }
};

// Bytes that someone else holds, valid as long as this lives.
class Bytehalter {
public:
    virtual ~Bytehalter() = default;
    virtual std::string_view bytes() const = 0;
    // A file whose first groesse() bytes are these, open as long as this
    // lives, or -1: writers copy from it instead of reading bytes().
    virtual int fd() const { return -1; }
    virtual std::uint64_t groesse() const { return bytes().size(); }
};

// A request body: bytes of its own, or the memory the shell read it into,
// which stays held (and counted by the shell) until the call lets go of it.
class Koerper {
public:
    Koerper() = default;
    Koerper(std::string bytes) : eigen_(std::move(bytes)) {}
    Koerper(char const* bytes) : eigen_(bytes) {}
    explicit Koerper(std::shared_ptr<Bytehalter const> halter) : halter_(std::move(halter)) {}
    std::string_view bytes() const { return halter_ ? halter_->bytes() : std::string_view(eigen_); }
    // Where the body waits in a file: its descriptor (-1 otherwise), for
    // copying without mapping it.
    int fd() const { return halter_ ? halter_->fd() : -1; }
    std::uint64_t groesse() const { return halter_ ? halter_->groesse() : eigen_.size(); }

private:
    std::string eigen_;
    std::shared_ptr<Bytehalter const> halter_;
};

// The call's promise is rejected with this text.
struct Ablehnung {
    std::string text;
};

using Rueckgabe = std::variant<json, Bytes, Ablehnung>;

struct Aufruf {
    std::string name;
    // Exactly one of the two: JSON arguments or the raw body. The shell hands
    // JSON over as its text; the dispatcher reads it into `argumente` on the
    // thread the command runs on.
    std::optional<Koerper> json_text;
    std::optional<json> argumente;
    std::optional<Koerper> roh;
    // Request headers, names in lower case.
    std::map<std::string, std::string> kopf;
    // The most bytes the way back carries for a byte answer, when the shell's
    // way carries fewer than a command may answer.
    std::optional<std::uint64_t> antwort_hoechstens;
};

}  // namespace aufruf
