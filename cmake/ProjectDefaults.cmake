# Compile settings shared by every target of the project.

if(PELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Coverage instrumentation for libFuzzer in every target, so the fuzz targets and the unit
# tests share one build; only the fuzz targets link libFuzzer's driver (fuzz/CMakeLists.txt).
if(PELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PELMORA_FUZZ needs clang with libFuzzer, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Source positions in fatal-stop reports are relative to the repository.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Our own code is built with -Wall -Wextra; call this on each of our targets. Warnings are
# errors only when PELMORA_WERROR is on (scripts/test turns it on), so that a build with
# another compiler, build type or CXXFLAGS is not stopped by a warning we have not seen.
function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A GoogleTest executable registered with CTest, one CTest test per test case.
include(GoogleTest)
function(project_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  project_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
