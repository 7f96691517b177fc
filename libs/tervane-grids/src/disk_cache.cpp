/*
 * Picks the directory for grids from the environment: the first variable set to a non-empty value
 * wins, PROJ's own before the general ones, and whether the directory exists is not looked at.
 */
#include "tervane_grids/disk_cache.hpp"

#include <cstdlib>

#include "env.hpp"

namespace tervane_grids {

std::optional<std::filesystem::path> GridDiskCache::default_dir() {
  if (auto v = detail::env_value("PROJ_USER_WRITABLE_DIRECTORY")) return std::filesystem::path(*v);
  if (auto v = detail::env_value("PROJ_DATA")) return std::filesystem::path(*v);
  if (auto v = detail::env_value("PROJ_LIB")) return std::filesystem::path(*v);
  if (auto v = detail::env_value("XDG_DATA_HOME")) return std::filesystem::path(*v) / "proj";
  if (auto v = detail::env_value("HOME")) return std::filesystem::path(*v) / ".local" / "share" / "proj";
  return std::nullopt;
}

}  // namespace tervane_grids
