#pragma once

#include <cstdint>

namespace platform {

// Kernel id of the calling thread (as shown by ps -L and in /proc).
std::uint32_t currentThreadId();

} // namespace platform
