#pragma once
// Where grid files are looked for: an ordered list of local directories
// taken from the environment. Grids are only ever read from local disk.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tervane_grids {

// The grid search list, rebuilt from the environment at every call: the
// entries of PROJ_DATA, then those of PROJ_LIB (each split at ':', empty
// entries dropped), then GridDiskCache::default_dir(). A path equal to one
// already listed (compared component by component, so trailing and doubled
// separators do not matter) is left out; the first occurrence keeps its place.
std::vector<std::filesystem::path> resource_dirs();

// Whether `name`, joined to some search directory (an absolute name stands
// for itself), is an existing regular file, symbolic links followed. An
// empty name, an empty search list and any error while testing give false.
bool is_grid_available_locally(std::string_view name);

// Sets the calling thread's permission to use the network while operations
// are built and returns the value it had before; every thread starts with
// false. The flag is stored for the operation factory, which sets it around
// each candidate search and restores it afterwards.
bool set_network_build_allowed(bool allowed) noexcept;

// The grid files looked for on the local disk by the calling thread while
// the journal is open, each with whether it was found, in the order of the
// lookups (a name looked for again is listed again). Journals nest: a
// lookup is written to every journal open on the thread. Whoever keeps an
// answer that depends on the disk (a list of candidate operations, say)
// can tell from the journal whether the same lookups still give the same
// answers.
class GridLookupJournal {
 public:
  struct Lookup {
    std::string name;
    bool found = false;
  };

  GridLookupJournal() noexcept;
  ~GridLookupJournal();
  GridLookupJournal(const GridLookupJournal&) = delete;
  GridLookupJournal& operator=(const GridLookupJournal&) = delete;

  const std::vector<Lookup>& lookups() const noexcept { return lookups_; }

  // Writes one lookup to the journals open on the calling thread; nothing
  // without one.
  static void note(std::string_view name, bool found);

 private:
  GridLookupJournal* outer_;
  std::vector<Lookup> lookups_;
};

}  // namespace tervane_grids
