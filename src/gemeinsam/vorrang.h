#pragma once
// A read–write lock in which a waiting writer goes first: readers that
// arrive while one waits queue behind it, so a steady stream of readers
// can never hold a writer off for ever.
#include <condition_variable>
#include <mutex>

namespace gemeinsam {

class SchreiberVorrang {
public:
    void lock() {
        std::unique_lock l(m_);
        ++wartend_;
        frei_.wait(l, [&] { return !schreibt_ && lesende_ == 0; });
        --wartend_;
        schreibt_ = true;
    }
    bool try_lock() {
        std::lock_guard l(m_);
        if (schreibt_ || lesende_ != 0) return false;
        schreibt_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard l(m_);
            schreibt_ = false;
        }
        frei_.notify_all();
    }
    void lock_shared() {
        std::unique_lock l(m_);
        frei_.wait(l, [&] { return !schreibt_ && wartend_ == 0; });
        ++lesende_;
    }
    bool try_lock_shared() {
        std::lock_guard l(m_);
        if (schreibt_ || wartend_ != 0) return false;
        ++lesende_;
        return true;
    }
    void unlock_shared() {
        bool letzter;
        {
            std::lock_guard l(m_);
            letzter = --lesende_ == 0;
        }
        if (letzter) frei_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable frei_;
    unsigned lesende_ = 0;
    unsigned wartend_ = 0;
    bool schreibt_ = false;
};

}  // namespace gemeinsam
