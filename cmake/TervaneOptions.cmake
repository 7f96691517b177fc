# Shared compile settings. Numerical code here relies on a fixed evaluation
# order and on IEEE semantics for NaN and infinities, so contraction into FMA
# and every fast-math shortcut stay off.
add_library(tervane_options INTERFACE)
target_compile_options(tervane_options INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wno-unused-parameter
  -ffp-contract=off -fno-fast-math -fno-finite-math-only)
# clang 19 reports the standard library's own use of a deprecated function
# inside std::stable_sort (libstdc++ 12); the g++ build still reports every
# deprecated use in this code.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(tervane_options INTERFACE -Wno-deprecated-declarations)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(tervane_options INTERFACE -O2)
endif()
if(TERVANE_SANITIZE)
  # The sanitizer instrumentation makes GCC's flow analysis report unions
  # (Result) as maybe-uninitialized where they are not.
  target_compile_options(tervane_options INTERFACE -Wno-maybe-uninitialized)
  target_compile_options(tervane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_link_options(tervane_options INTERFACE -fsanitize=address,undefined)
endif()

# tervane_add_library(<target> SOURCES ... DEPS ...)
# A static library with public headers in include/.
function(tervane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tervane_options)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tervane_add_test(<target> SOURCES ... DEPS ...)
# A GoogleTest executable registered with CTest.
function(tervane_add_test name)
  if(NOT TERVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tervane_options GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
