#pragma once
// The switch lock: taken once per command, by the dispatcher as the command
// table names it, and handed to the command as a grant.
#include <functional>
#include <utility>

#include "gemeinsam/vorrang.h"

namespace ablage {

// A grant of the switch lock, at least shared: for folder commands. Copies
// travel with the work they cover; the lock goes with the last one. Only the
// lock makes one that holds it.
class GeteilterGriff {
public:
    GeteilterGriff() = default;
    explicit operator bool() const { return static_cast<bool>(griff_); }
    // Whether the lock is held exclusively (a command that asked either way).
    bool exklusiv() const { return griff_.exklusiv(); }
    // Drops this copy; the lock goes when no other copy is left.
    void loslassen() { griff_.loslassen(); }

protected:
    explicit GeteilterGriff(gemeinsam::SchreiberVorrang::Griff g) : griff_(std::move(g)) {}

private:
    friend class Sperre;
    gemeinsam::SchreiberVorrang::Griff griff_;
};

// The exclusive grant: for opening, switching and giving up. It covers all a
// shared one does; a shared one never becomes it, so a command that needs the
// lock alone cannot be handed less.
class ExklusiverGriff : public GeteilterGriff {
public:
    ExklusiverGriff() = default;

private:
    friend class Sperre;
    explicit ExklusiverGriff(gemeinsam::SchreiberVorrang::Griff g) : GeteilterGriff(std::move(g)) {}
};

// Guards no data. Taken before the list's mutex. A waiting switch goes before
// commands that arrive after it.
class Sperre {
public:
    // Ask without holding a thread; `weiter` gets the grant once it is held.
    void geteilt_anfordern(std::function<void(GeteilterGriff)> weiter) {
        lock_.anfordern(false, [weiter = std::move(weiter)](gemeinsam::SchreiberVorrang::Griff g) {
            weiter(GeteilterGriff(std::move(g)));
        });
    }
    void exklusiv_anfordern(std::function<void(ExklusiverGriff)> weiter) {
        lock_.anfordern(true, [weiter = std::move(weiter)](gemeinsam::SchreiberVorrang::Griff g) {
            weiter(ExklusiverGriff(std::move(g)));
        });
    }
    // For a command that guesses the kind before the lock and checks the
    // guess under it (`GeteilterGriff::exklusiv`).
    void anfordern(bool exklusiv, std::function<void(GeteilterGriff)> weiter) {
        lock_.anfordern(exklusiv, [weiter = std::move(weiter)](gemeinsam::SchreiberVorrang::Griff g) {
            weiter(GeteilterGriff(std::move(g)));
        });
    }

private:
    gemeinsam::SchreiberVorrang lock_;
};

// Code that needs the lock states it; an empty grant is a programming error
// and fails at once. The kind is the grant's type.
void griff_verlangen(GeteilterGriff const& griff);

}  // namespace ablage
