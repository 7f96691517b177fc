# libFuzzer harnesses (clang only).
#
# With TERVANE_BUILD_FUZZ every library is compiled with the coverage
# instrumentation libFuzzer steers by, and with AddressSanitizer and
# UndefinedBehaviorSanitizer; every undefined-behaviour report ends the run.
# The C++ tests of such a tree are instrumented alike.
#
# tervane_add_fuzzer(<name> <source> <libs...>)
# A libFuzzer binary from one harness source linked with the given libraries.
# A harness is libs/<package>/fuzz/fuzz_<reader>.cpp, its target is named
# fuzz_<reader> (names are unique across the tree) and its seed corpus is the
# folder libs/<package>/fuzz/<reader>_corpus/ next to it. Every harness is
# listed in <build>/fuzzers.txt and built by the target "fuzzers", which is
# how scripts/fuzz.sh finds them all. Extra sources or include folders are
# added to the target and to <name>_replay where they exist.
if(TERVANE_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TERVANE_BUILD_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-19)")
  endif()
  target_compile_options(tervane_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -g)
  target_link_options(tervane_options INTERFACE -fsanitize=address,undefined)
  set_property(GLOBAL PROPERTY tervane_fuzzers "")
endif()

function(tervane_add_fuzzer name source)
  if(NOT name MATCHES "^fuzz_")
    message(FATAL_ERROR "fuzzer ${name}: the name of a harness starts with fuzz_")
  endif()
  get_filename_component(source "${source}" ABSOLUTE)
  get_filename_component(dir "${source}" DIRECTORY)
  string(REGEX REPLACE "^fuzz_" "" reader "${name}")
  set(corpus "${dir}/${reader}_corpus")
  # Every build with tests replays the seed corpus through the harness
  # (<name>_replay); the inputs of fixed findings are kept in the corpus.
  if(TERVANE_BUILD_TESTS)
    add_executable(${name}_replay ${source} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARGN} tervane_options GTest::gtest)
    add_test(NAME ${name}_replay COMMAND ${name}_replay "${corpus}")
  endif()
  if(TERVANE_BUILD_FUZZ)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARGN} tervane_options)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY tervane_fuzzers "${name}=${corpus}")
  endif()
endfunction()

# Writes <build>/fuzzers.txt, one "<name> <seed corpus folder>" a line, and
# the target "fuzzers" that builds them all. Called once every package is read.
function(tervane_write_fuzzer_list)
  if(NOT TERVANE_BUILD_FUZZ)
    return()
  endif()
  get_property(fuzzers GLOBAL PROPERTY tervane_fuzzers)
  set(text "")
  foreach(entry IN LISTS fuzzers)
    string(REPLACE "=" " " line "${entry}")
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE "${CMAKE_BINARY_DIR}/fuzzers.txt" "${text}")
  add_custom_target(fuzzers)
  foreach(entry IN LISTS fuzzers)
    string(REGEX REPLACE "=.*" "" name "${entry}")
    add_dependencies(fuzzers ${name})
  endforeach()
endfunction()
