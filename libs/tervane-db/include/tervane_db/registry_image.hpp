#pragma once
// The bundled CRS registry: a database image in the SQLite 3 file format,
// made at build time from the EPSG dataset (tools/registry) and embedded.

#include <cstdint>
#include <span>

namespace tervane_db {

// The whole image, 4096-byte pages. The bytes are constant and live as long
// as the program.
std::span<const std::uint8_t> registry_image() noexcept;

}  // namespace tervane_db
