// The image of an empty database, which the engine's benchmarks open and
// fill with their tables.
#pragma once

#include <cstdint>
#include <vector>

#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace bench {

// Page 1 holds the header and an empty schema table.
inline std::vector<std::uint8_t> empty_image() {
  std::vector<std::uint8_t> img(4096, 0);
  quern_core::DatabaseHeader h;
  h.database_size = 1;
  quern_core::encode_database_header(h, img);
  img[100] = 13;    // a table leaf
  img[105] = 0x10;  // its cell content area starts at the page end (4096)
  return img;
}

}  // namespace bench
