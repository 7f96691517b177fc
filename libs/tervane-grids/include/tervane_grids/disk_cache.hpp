#pragma once
// The user's own grid directory, the last entry of the grid search list.

#include <filesystem>
#include <optional>

namespace tervane_grids {

class GridDiskCache {
 public:
  // The first of: PROJ_USER_WRITABLE_DIRECTORY; PROJ_DATA as one path (not
  // split); PROJ_LIB likewise; XDG_DATA_HOME/proj; HOME/.local/share/proj.
  // A variable that is set but empty counts as unset. Nothing when none of
  // them is set. Read from the environment at every call.
  static std::optional<std::filesystem::path> default_dir();
};

}  // namespace tervane_grids
