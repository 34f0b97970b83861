#pragma once
#include <cstddef>
#include <functional>

namespace gemeinsam {

// Runs the work on a new thread with the given stack and waits for it;
// false when the thread could not be created.
bool auf_eigenem_stapel(std::size_t stapel_bytes, std::function<void()> arbeit);

}  // namespace gemeinsam
