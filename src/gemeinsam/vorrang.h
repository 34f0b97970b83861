#pragma once
// A read–write lock in which a waiting writer goes first: readers that
// arrive while one waits queue behind it, so a steady stream of readers
// can never hold a writer off for ever.
//
// Besides the blocking calls it can be asked for asynchronously: the request
// waits in the lock's queue, holding no thread, and its continuation runs once
// the lock is granted. A thread that runs such a continuation holds the grant
// (`Gewaehrt`); its own blocking calls on the same lock then pass straight
// through, so code written for the blocking calls runs unchanged under it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace gemeinsam {

class SchreiberVorrang {
public:
    void lock() {
        if (hier_gewaehrt(true)) return;
        auto w = std::make_shared<Schreiber>();
        std::unique_lock l(m_);
        schreiber_.push_back(w);
        auto weiter = verteilen();
        l.unlock();
        ausfuehren(weiter);
        l.lock();
        frei_.wait(l, [&] { return w->frei; });
    }
    bool try_lock() {
        if (hier_gewaehrt(true)) return true;
        std::lock_guard l(m_);
        if (schreibt_ || lesende_ != 0 || !schreiber_.empty()) return false;
        schreibt_ = true;
        return true;
    }
    void unlock() {
        if (hier_gewaehrt(true)) return;
        freigeben(true);
    }
    void lock_shared() {
        if (hier_gewaehrt(false)) return;
        std::unique_lock l(m_);
        frei_.wait(l, [&] { return !schreibt_ && schreiber_.empty(); });
        ++lesende_;
    }
    bool try_lock_shared() {
        if (hier_gewaehrt(false)) return true;
        std::lock_guard l(m_);
        if (schreibt_ || !schreiber_.empty()) return false;
        ++lesende_;
        return true;
    }
    void unlock_shared() {
        if (hier_gewaehrt(false)) return;
        freigeben(false);
    }

    // Asks without waiting: `weiter` runs once the lock is held, at once on
    // this thread when it is free, else on the thread whose release grants it.
    // It must hand its work on quickly (to a pool) and see to the release.
    void anfordern(bool exklusiv, std::function<void()> weiter) {
        std::unique_lock l(m_);
        if (exklusiv) {
            auto w = std::make_shared<Schreiber>();
            w->weiter = std::move(weiter);
            schreiber_.push_back(std::move(w));
        } else {
            lesende_warten_.push_back(std::move(weiter));
        }
        auto bereit = verteilen();
        l.unlock();
        ausfuehren(bereit);
    }

    // A grant held as a value, bound to no thread: it travels with the work it
    // covers (from the workers into a move on another pool and back) and lets
    // the lock go once, when its last copy is dropped, on whatever path.
    class Griff {
    public:
        Griff() = default;
        explicit operator bool() const { return static_cast<bool>(halt_); }
        // Drops this copy; the lock goes when no other copy is left.
        void loslassen() { halt_.reset(); }

    private:
        friend class SchreiberVorrang;
        struct Halt {
            Halt(SchreiberVorrang& s, bool e) : sperre(s), exklusiv(e) {}
            SchreiberVorrang& sperre;
            bool exklusiv;
            ~Halt() { sperre.freigeben(exklusiv); }
        };
        std::shared_ptr<Halt> halt_;
    };

    // `anfordern` whose continuation gets the grant as a `Griff`.
    void anfordern(bool exklusiv, std::function<void(Griff)> weiter) {
        anfordern(exklusiv, [this, exklusiv, weiter = std::move(weiter)] {
            Griff g;
            g.halt_ = std::make_shared<Griff::Halt>(*this, exklusiv);
            weiter(std::move(g));
        });
    }

    // Held by the thread that runs with an asynchronous grant: releases it at
    // the end, and meanwhile lets that thread's blocking calls through.
    class Gewaehrt {
    public:
        Gewaehrt(SchreiberVorrang& sperre, bool exklusiv) : sperre_(sperre), exklusiv_(exklusiv), vorher_(aktuell()) {
            aktuell() = this;
        }
        // For one step of the work a `Griff` covers: the lock goes with the
        // last copy of the grant, which may outlive this step.
        explicit Gewaehrt(Griff griff)
            : sperre_(griff.halt_->sperre), exklusiv_(griff.halt_->exklusiv), vorher_(aktuell()), griff_(std::move(griff)) {
            aktuell() = this;
        }
        ~Gewaehrt() {
            aktuell() = vorher_;
            if (!griff_) sperre_.freigeben(exklusiv_);
        }
        Gewaehrt(Gewaehrt const&) = delete;
        Gewaehrt& operator=(Gewaehrt const&) = delete;

    private:
        friend class SchreiberVorrang;
        SchreiberVorrang& sperre_;
        bool exklusiv_;
        Gewaehrt* vorher_;
        Griff griff_;
    };

private:
    struct Schreiber {
        bool frei = false;
        std::function<void()> weiter;  // empty for a blocking caller
    };

    static Gewaehrt*& aktuell() {
        thread_local Gewaehrt* g = nullptr;
        return g;
    }
    // An exclusive grant covers both kinds of call; a shared one only shared calls.
    bool hier_gewaehrt(bool exklusiv) const {
        for (Gewaehrt* g = aktuell(); g; g = g->vorher_)
            if (&g->sperre_ == this && (g->exklusiv_ || !exklusiv)) return true;
        return false;
    }

    void freigeben(bool exklusiv) {
        std::vector<std::function<void()>> bereit;
        {
            std::lock_guard l(m_);
            if (exklusiv) {
                schreibt_ = false;
            } else {
                --lesende_;
            }
            bereit = verteilen();
        }
        frei_.notify_all();
        ausfuehren(bereit);
    }

    // Under `m_`: grants what can be granted now; answers the continuations of
    // the asynchronous requests among them, to be run after `m_` is released.
    std::vector<std::function<void()>> verteilen() {
        std::vector<std::function<void()>> bereit;
        if (schreibt_) return bereit;
        if (!schreiber_.empty()) {
            if (lesende_ != 0) return bereit;
            auto w = std::move(schreiber_.front());
            schreiber_.pop_front();
            schreibt_ = true;
            w->frei = true;
            if (w->weiter) bereit.push_back(std::move(w->weiter));
            frei_.notify_all();
            return bereit;
        }
        lesende_ += static_cast<unsigned>(lesende_warten_.size());
        for (auto& f : lesende_warten_) bereit.push_back(std::move(f));
        lesende_warten_.clear();
        return bereit;
    }

    static void ausfuehren(std::vector<std::function<void()>>& bereit) {
        for (auto& f : bereit) f();
    }

    std::mutex m_;
    std::condition_variable frei_;
    unsigned lesende_ = 0;
    bool schreibt_ = false;
    std::deque<std::shared_ptr<Schreiber>> schreiber_;  // waiting, in order of arrival
    std::vector<std::function<void()>> lesende_warten_;
};

}  // namespace gemeinsam
