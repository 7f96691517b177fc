// Replays the kept inputs of a libFuzzer harness (its seed corpus, which
// also keeps the inputs of findings once fixed) as an ordinary test, built
// with whatever compiler builds the tests. The harness ends the process on
// a broken invariant; the input being replayed is then named on stderr.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> g_folders;
char g_current[4096] = "";

extern "C" void name_the_input(int sig) {
  const char prefix[] = "\nfailing input: ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, g_current, std::strlen(g_current));
  (void)!write(2, "\n", 1);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

TEST(FuzzReplay, KeptInputsRunClean) {
  std::vector<std::filesystem::path> files;
  for (const auto& folder : g_folders) {
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::strncpy(g_current, f.c_str(), sizeof g_current - 1);
    // A copy of exactly the input's size, as libFuzzer gives it, so that
    // reads past the end are caught by the sanitizers.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    EXPECT_EQ(LLVMFuzzerTestOneInput(copy.get(), bytes.size()), 0) << f;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) g_folders.emplace_back(argv[i]);
  std::signal(SIGABRT, name_the_input);
  std::signal(SIGSEGV, name_the_input);
  return RUN_ALL_TESTS();
}
