/*
 * Clears the listed variables on construction, so a test starts without the machine's own
 * settings, and restores them on destruction.
 */
#pragma once
// Sets the grid search variables for one test and puts the previous values
// back when it ends.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tervane_grids::testing_env {

class EnvGuard {
 public:
  EnvGuard() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. An
      // empty optional records that the variable was unset, as distinct from set but empty.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Only names in kNames are put back afterwards.
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"PROJ_DATA", "PROJ_LIB", "PROJ_USER_WRITABLE_DIRECTORY",
                                           "XDG_DATA_HOME", "HOME"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tervane_grids::testing_env
