/*
 * Finds grid files on the local disk by trying a list of folders in order. The list comes from two
 * environment path lists followed by the disk cache's default folder, and each thread keeps its
 * own copy until the environment changes. The outcome of a lookup is told to the journals open on
 * the calling thread, which form a stack linked through `outer_`. The network permission is also
 * held per thread, so nothing here takes a lock.
 */
#include "tervane_grids/local.hpp"

#include <string>
#include <system_error>

#include "env.hpp"
#include "tervane_grids/disk_cache.hpp"

namespace tervane_grids {
namespace {

thread_local bool network_build_allowed = false;
thread_local GridLookupJournal* open_journal = nullptr;

// Path equality by components, ignoring the empty component that a trailing
// separator leaves (doubled separators are already collapsed by iteration).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // `/a/b/` iterates as `/`, `a`, `b` and an empty part, so it equals `/a/b`. Only the text is
  // compared: links and `..` are not resolved.
  auto ia = a.begin();
  auto ib = b.begin();
  for (;;) {
    while (ia != a.end() && ia->empty()) ++ia;
    while (ib != b.end() && ib->empty()) ++ib;
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (ia->native() != ib->native()) return false;
    ++ia;
    ++ib;
  }
}

// The first place of a folder is kept, because the order of the list is the order of the search.
void add_unique(std::vector<std::filesystem::path>& list, std::filesystem::path p) {
  for (const auto& q : list) {
    if (same_path(q, p)) return;
  }
  list.push_back(std::move(p));
}

void add_path_list(std::vector<std::filesystem::path>& list, std::string_view value) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = value.find(':', start);
    const std::string_view entry =
        value.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // An empty entry is skipped: `a::b` gives `a` and `b`.
    if (!entry.empty()) add_unique(list, std::filesystem::path(entry));
    if (sep == std::string_view::npos) return;
    start = sep + 1;
  }
}

}  // namespace

std::vector<std::filesystem::path> resource_dirs() {
  std::vector<std::filesystem::path> list;
  if (auto v = detail::env_value("PROJ_DATA")) add_path_list(list, *v);
  if (auto v = detail::env_value("PROJ_LIB")) add_path_list(list, *v);
  if (auto dir = GridDiskCache::default_dir()) add_unique(list, std::move(*dir));
  return list;
}

bool is_grid_available_locally(std::string_view name) {
  if (name.empty()) return false;
  // The folders follow the environment, read at every call; they are built
  // again only when a variable that resource_dirs or the disk cache's
  // default folder reads changed (a search checks many grids).
  thread_local std::string env_key;
  thread_local std::vector<std::filesystem::path> dirs;
  thread_local bool dirs_made = false;
  std::string key;
  for (const char* var : {"PROJ_DATA", "PROJ_LIB", "PROJ_USER_WRITABLE_DIRECTORY", "XDG_DATA_HOME", "HOME"}) {
    // The NUL after each value marks where it ends, so text that moves from one variable to the
    // next still changes the key.
    key += detail::env_value(var).value_or(std::string_view());
    key += '\0';
  }
  if (!dirs_made || key != env_key) {
    // The folders are built before the key is stored: if building throws, the old key stays and
    // the next call tries again.
    dirs = resource_dirs();
    env_key = std::move(key);
    dirs_made = true;
  }
  for (const auto& dir : dirs) {
    // With the error code, a folder that cannot be read counts as not holding the file instead of
    // throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / name, ec)) {
      GridLookupJournal::note(name, true);
      return true;
    }
  }
  GridLookupJournal::note(name, false);
  return false;
}

// The previous setting is returned so that a caller can put it back.
bool set_network_build_allowed(bool allowed) noexcept {
  const bool previous = network_build_allowed;
  network_build_allowed = allowed;
  return previous;
}

// Journals on a thread must end in the reverse order of their making, since the destructor puts
// back the one that was open before.
GridLookupJournal::GridLookupJournal() noexcept : outer_(open_journal) { open_journal = this; }

GridLookupJournal::~GridLookupJournal() { open_journal = outer_; }

void GridLookupJournal::note(std::string_view name, bool found) {
  // An outer journal also records what is looked up while an inner one is open; with none open the
  // loop does nothing.
  for (GridLookupJournal* j = open_journal; j != nullptr; j = j->outer_) j->lookups_.push_back({std::string(name), found});
}

}  // namespace tervane_grids
