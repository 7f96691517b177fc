# Sourced by scripts/fuzz.sh and scripts/sanitize.sh: configures the clang
# build tree build/fuzz, where every library is compiled with
# AddressSanitizer, UndefinedBehaviorSanitizer and the coverage
# instrumentation of libFuzzer, with the harnesses and the C++ tests. Expects scripts/setup.sh to have run.
asan_tree=build/fuzz
cmake -S . -B "$asan_tree" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTERVANE_BUILD_TESTS=ON -DTERVANE_BUILD_FUZZ=ON >/dev/null
