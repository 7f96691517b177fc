#pragma once
// The operating system's random source. A failure stops the statement.

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "quern_core/error.hpp"

namespace quern_core {

inline void fill_random(std::uint8_t* data, std::size_t size, const char* failure) {
  while (size > 0) {
    const ssize_t n = getrandom(data, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InternalFault(failure);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace quern_core
