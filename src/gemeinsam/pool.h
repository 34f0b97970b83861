#pragma once
// A fixed set of threads working off one queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gemeinsam {

class Pool {
public:
    Pool(unsigned threads, std::string name);
    ~Pool();
    Pool(Pool const&) = delete;
    Pool& operator=(Pool const&) = delete;

    void starten(std::function<void()> arbeit);

    // Runs the work on the pool and waits for its result.
    template <class F>
    auto warten(F&& f) -> decltype(f()) {
        using R = decltype(f());
        auto paket = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto zukunft = paket->get_future();
        starten([paket] { (*paket)(); });
        return zukunft.get();
    }

private:
    void schleife();
    std::mutex mutex_;
    std::condition_variable bedingung_;
    std::deque<std::function<void()>> schlange_;
    std::vector<std::thread> threads_;
    bool ende_ = false;
    std::string name_;
};

}  // namespace gemeinsam
