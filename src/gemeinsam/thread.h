#pragma once
#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

namespace gemeinsam {

// Runs the work on a new thread with the given stack and waits for it;
// false when the thread could not be created.
bool auf_eigenem_stapel(std::size_t stapel_bytes, std::function<void()> arbeit);

// The kernel keeps 15 bytes of a thread name; longer names are cut to that.
void thread_benennen(std::thread& thread, std::string_view name);

}  // namespace gemeinsam
