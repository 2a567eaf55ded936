# Shared helpers for the project's targets: warnings, sanitizers, tests, fuzzers, benchmarks.

set(PROSKET_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(PROSKET_SANITIZE)
  string(REPLACE ";" "," _san "${PROSKET_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()

# A fuzzing build instruments all code for coverage and runs under AddressSanitizer and
# UndefinedBehaviorSanitizer; only the fuzzers link libFuzzer, so the same build also
# runs every test under both sanitizers.
if(PROSKET_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# clang links its ThreadSanitizer runtime whole, allocation functions included: there the
# runtime's allocator serves every new-expression and the project's own stand aside.
set(PROSKET_RUNTIME_OWNS_NEW OFF)
if(PROSKET_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(PROSKET_RUNTIME_OWNS_NEW ON)
  add_compile_definitions(PROSKET_RUNTIME_OWNS_NEW=1)
endif()

if(PROSKET_SANITIZE OR PROSKET_FUZZ)
  # Tests that would only measure the sanitizer's own allocator or speed look for this.
  add_compile_definitions(PROSKET_UNDER_SANITIZER=1)
  # These builds exist to run the tests: light optimisation and line tables only
  # build in a fraction of the time, and reports still name the file and line.
  # The thread tests spend their time waiting on each other rather than computing, so
  # that build skips optimising altogether: it compiles a quarter faster and its tests
  # take about as long.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The Direct3D 12 headers' flag operators make values no enumerator names (~FLAG).
    add_compile_options(-gline-tables-only -fno-sanitize=enum)
    if(PROSKET_SANITIZE MATCHES "thread")
      add_compile_options(-O0)
    else()
      add_compile_options(-O1)
    endif()
  else()
    add_compile_options(-O1 -g1)
  endif()
endif()

# Test executables are also collected so that a sanitizer build can build just them
# (tsan_tests: those of the ThreadSanitizer run).
add_custom_target(all_tests)
add_custom_target(tsan_tests)
add_custom_target(fuzzers)

# prosket_warnings(target): the project's warning set on a target of its own code.
function(prosket_warnings target)
  target_compile_options(${target} PRIVATE ${PROSKET_WARNINGS})
endfunction()

# Under clang the checking builds compile every test against one precompiled header of
# GoogleTest and the standard library, which their sources otherwise spend most of their
# compile time parsing. A precompiled header only serves sources compiled alike, so tests
# there all take -fPIC (Qt asks it of its users) and -pthread. The GCC build keeps
# compiling each test on its own includes alone, which keeps them honest.
set(PROSKET_TEST_PCH OFF)
if((PROSKET_SANITIZE OR PROSKET_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(PROSKET_TEST_PCH ON)
endif()
set(PROSKET_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <random> <set>
  <sstream> <string> <string_view> <thread> <utility> <vector>)

# The test options every checking build's test shares with the header's holder.
function(prosket_test_options target)
  if(PROSKET_SANITIZE OR PROSKET_FUZZ)
    # A test's own code needs neither optimising nor fuzzing coverage; the libraries it
    # calls keep theirs. This halves the checking builds' compile time.
    target_compile_options(${target} PRIVATE -O0)
    if(PROSKET_FUZZ)
      target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
    endif()
  endif()
  if(PROSKET_TEST_PCH)
    target_compile_options(${target} PRIVATE -fPIC -pthread -Xclang -fno-pch-timestamp)
    # ccache caches a source that reads a precompiled header only when told to trust
    # its defines, time macros and fresh timestamps.
    if(PROSKET_CCACHE_LAUNCHER)
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
        "${PROSKET_ENV_PROGRAM};${PROSKET_CCACHE_SETTINGS};CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    endif()
  endif()
endfunction()

# The executable that builds the tests' precompiled header, made on first use (after
# GoogleTest is found).
function(prosket_test_pch_holder)
  if(TARGET prosket_test_pch)
    return()
  endif()
  add_executable(prosket_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch_holder.cpp)
  prosket_warnings(prosket_test_pch)
  prosket_test_options(prosket_test_pch)
  target_link_libraries(prosket_test_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_precompile_headers(prosket_test_pch PRIVATE ${PROSKET_TEST_PCH_HEADERS})
endfunction()

# prosket_add_test(name SOURCES ... LIBS ... [LABELS ...] [TSAN])
# One GoogleTest executable registered with CTest. TSAN marks it for the
# ThreadSanitizer run of CI; in such a build only marked tests are built.
function(prosket_add_test name)
  cmake_parse_arguments(T "TSAN" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
  endif()
  if(PROSKET_SANITIZE MATCHES "thread" AND NOT T_TSAN)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  prosket_warnings(${name})
  prosket_test_options(${name})
  if(PROSKET_TEST_PCH)
    prosket_test_pch_holder()
    target_precompile_headers(${name} REUSE_FROM prosket_test_pch)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_dependencies(all_tests ${name})
  if(T_TSAN)
    add_dependencies(tsan_tests ${name})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# prosket_add_fuzzer(name SOURCES ... LIBS ... CORPUS dir [SECONDS n] [OPTIONS libFuzzer flags...])
# With PROSKET_FUZZ (clang) a libFuzzer target run for a bounded time on a copy of
# the seed corpus. Otherwise the same entry point is linked to a small driver that
# replays the seed corpus, so every ordinary test run keeps the fuzz entry honest.
function(prosket_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  if(PROSKET_SANITIZE MATCHES "thread")
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(PROSKET_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
    add_dependencies(all_tests ${name})
    # The seed corpus once through, as the ordinary build's replay does.
    add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz-replay)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DSEEDS=${F_CORPUS}
              -DWORK=${work} -DSECONDS=${F_SECONDS} "-DOPTIONS=${F_OPTIONS}"
              -P ${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake)
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    add_dependencies(all_tests ${name})
    add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz-replay)
  endif()
endfunction()

# prosket_add_bench(name SOURCES ... LIBS ...): a Google Benchmark program (not a test).
function(prosket_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PROSKET_BENCH OR PROSKET_SANITIZE OR PROSKET_FUZZ)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  prosket_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
function(prosket_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# prosket_folder_library(name [SHARED] [DIR dir] [INCLUDE dir...] [LIBS ...] [TEST_LIBS ...] [TSAN_TESTS stem...]
#                        [EXCLUDE file...])
# A library made of every *.cpp directly in DIR (default: the current folder), with
# each *_test.cpp there built as a test of its own named <name>_<stem>. Files ending
# in _fuzz.cpp or _main.cpp are left to the folder's own CMakeLists.txt. Several
# people can add files to one such folder without touching its CMakeLists.txt.
function(prosket_folder_library name)
  cmake_parse_arguments(L "SHARED" "DIR" "INCLUDE;LIBS;PRIVATE_LIBS;TEST_LIBS;TSAN_TESTS;EXCLUDE" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB all_sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp)
  set(sources "")
  set(tests "")
  foreach(src IN LISTS all_sources)
    get_filename_component(file_name ${src} NAME)
    if(file_name IN_LIST L_EXCLUDE)
      continue()
    endif()
    if(src MATCHES "_test\\.cpp$")
      list(APPEND tests ${src})
    elseif(NOT src MATCHES "_(fuzz|main|bench)\\.cpp$")
      list(APPEND sources ${src})
    endif()
  endforeach()
  if(NOT sources)
    # A folder of headers only (or not started yet) is still a target to link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${L_INCLUDE})
    target_link_libraries(${name} INTERFACE ${L_LIBS} Threads::Threads)
  else()
    if(L_SHARED)
      add_library(${name} SHARED ${sources})
    else()
      add_library(${name} STATIC ${sources})
    endif()
    prosket_warnings(${name})
    target_include_directories(${name} PUBLIC ${L_INCLUDE})
    target_link_libraries(${name} PUBLIC ${L_LIBS} Threads::Threads PRIVATE ${L_PRIVATE_LIBS})
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    set(tsan "")
    string(REGEX REPLACE "_test$" "" base ${stem})
    if(base IN_LIST L_TSAN_TESTS OR stem IN_LIST L_TSAN_TESTS)
      set(tsan TSAN)
    endif()
    prosket_add_test(${name}_${stem} SOURCES ${test} LIBS ${name} ${L_TEST_LIBS} ${tsan})
  endforeach()
endfunction()
