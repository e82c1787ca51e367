# Helpers shared by every folder of the project.

# Warnings are errors in our own code.
# -Wrestrict is off: g++ 12 reports false overlaps inside libstdc++'s string concatenation when
# optimising (GCC bug 105651), on code such as "/" + std::string(x).
function(qvx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# Precompiled headers: one for library code (the standard headers nearly every file includes and
# the value type of the platform layer) and one for tests (the same plus GoogleTest and
# GoogleMock). Each is compiled once, in a target of its own, and reused by every module and test
# executable, which share its compile options. Headers must still include what they use: a build
# with -DQVX_PRECOMPILED_HEADERS=OFF (the fuzz and bench builds) checks that.
set(QVX_PCH_HEADERS
    <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <utility> <vector>
    "${PROJECT_SOURCE_DIR}/platform/foundation/values/value.h")

# Writes a source file that the configure step makes, only when its text changes: a file written
# anew at every configure would be compiled again, and all that links it relinked, by each build.
function(qvx_generated_source path text)
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
endfunction()

# The target is a library for the library code and an executable for the tests, because a
# precompiled header serves only code compiled alike (-fPIC for libraries, -fPIE for executables).
function(qvx_pch_target name)
  cmake_parse_arguments(P "EXECUTABLE" "" "HEADERS;LIBS" ${ARGN})
  if(P_EXECUTABLE)
    qvx_generated_source(${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp
                         "// ${name}: holds the precompiled header.\nint main() { return 0; }\n")
    add_executable(${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  else()
    qvx_generated_source(${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp
                         "// ${name}: holds the precompiled header.\n")
    add_library(${name} STATIC ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${P_LIBS} Threads::Threads)
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
  qvx_warnings(${name})
endfunction()

# Uses the precompiled header of `pch` in `target`, when precompiled headers are on.
function(qvx_use_pch target pch)
  if(QVX_PRECOMPILED_HEADERS AND TARGET ${pch})
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

# Unity build (QVX_UNITY_BUILD): the sources of each module and test executable are compiled in
# batches of QVX_UNITY_BATCH_SIZE files, so each batch parses the shared headers once. Names at file
# scope (anonymous namespaces included) must therefore differ between the files of one module.
# The files below (relative to the source root; a folder would end in "/") are compiled on their
# own, outside the batches. The object runtime's class table is used inside members of a named
# friend struct, which a batch (being an included file) turns into a -Wsubobject-linkage error.
set(QVX_UNITY_EXCLUDED
    platform/runtime/class.cpp)

# Turns the unity build on for `target` (when QVX_UNITY_BUILD is on) and keeps the excluded files
# among `sources` out of its batches.
function(qvx_unity target)
  if(NOT QVX_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QVX_UNITY_BATCH_SIZE})
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    foreach(excluded ${QVX_UNITY_EXCLUDED})
      string(FIND "${rel}" "${excluded}" at)
      if(at EQUAL 0)
        set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# qvx_module(NAME <lib> DIR <source dir> [DEPS <targets...>] [TEST_DIR <dir>] [TEST_DEPS <targets...>])
#
# One static library from every .cpp below DIR, and, when TEST_DIR holds .cpp files, one GoogleTest
# executable "test_<lib>" run through CTest. Sources are globbed so that adding a file needs no edit
# here; re-run cmake (the build does it by itself) when a file is added.
function(qvx_module)
  cmake_parse_arguments(M "" "NAME;DIR;TEST_DIR" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${M_DIR}/*.cpp")
  if(srcs)
    add_library(${M_NAME} STATIC ${srcs})
    target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} Threads::Threads)
    qvx_warnings(${M_NAME})
    qvx_use_pch(${M_NAME} qvx_pch)
    qvx_unity(${M_NAME} ${srcs})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS} Threads::Threads)
  endif()
  if(QVX_BUILD_TESTS AND M_TEST_DIR)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${M_TEST_DIR}/*.cpp")
    if(tests)
      add_executable(test_${M_NAME} ${tests})
      target_link_libraries(test_${M_NAME} PRIVATE ${M_NAME} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
      qvx_warnings(test_${M_NAME})
      qvx_use_pch(test_${M_NAME} qvx_test_pch)
      qvx_unity(test_${M_NAME} ${tests})
      if(QVX_SANITIZE STREQUAL "thread" AND NOT EXISTS "${M_TEST_DIR}/sanitizer_suppressions.cpp")
        target_sources(test_${M_NAME} PRIVATE
                       ${PROJECT_SOURCE_DIR}/tests/support/thread_sanitizer_suppressions.cpp)
      endif()
      # Listing the tests of a sanitizer build on a busy machine can take longer than the default
      # five seconds.
      gtest_discover_tests(test_${M_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                           PROPERTIES ENVIRONMENT "QVX_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
      # The same program once more, all its tests in one process (label "whole"): state that one
      # test leaves behind for the next shows there. `ctest -L whole` runs these alone, `-LE whole`
      # leaves them out. A sanitizer build runs a whole program for several minutes.
      add_test(NAME "test_${M_NAME} (whole)" COMMAND test_${M_NAME})
      set_tests_properties("test_${M_NAME} (whole)" PROPERTIES
                           LABELS whole TIMEOUT 1800
                           ENVIRONMENT "QVX_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
    endif()
  endif()
endfunction()

# qvx_shared_library(<name> MODULES <static modules...> [SHARED <shared libraries...>])
#
# One shared library holding every object of the given modules. The SHARED libraries come right
# after the whole archives on the link line, so what they export is taken from them and not pulled
# a second time out of the modules' own static dependencies, which follow them.
function(qvx_shared_library name)
  cmake_parse_arguments(L "" "" "MODULES;SHARED" ${ARGN})
  set(archives)
  foreach(m ${L_MODULES})
    get_target_property(type ${m} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives $<TARGET_FILE:${m}>)
    endif()
  endforeach()
  qvx_generated_source(${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp
                       "// ${name}: all code is in its modules.\n")
  add_library(${name} SHARED ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  add_dependencies(${name} ${L_MODULES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # Private: consumers link the shared library, never the archives again.
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${archives} -Wl,--no-whole-archive
                        ${L_SHARED} ${L_MODULES})
  if(L_SHARED)
    target_link_libraries(${name} INTERFACE ${L_SHARED})
  endif()
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--gc-sections -Wl,-Bsymbolic-functions)
endfunction()

# qvx_size_optimised(<modules...>): in Release builds, the modules' files are compiled for size
# (-Os), except those that cmake/qvx_speed_sources.txt lists: the files the benchmarks' hot paths
# run through, which keep the release optimisation. Set-up, configuration parsing, rarely-run and
# error paths thereby take about half the text. Other builds are left as they are (the unity
# build of the tests would take a file with options of its own out of its batch).
function(qvx_size_optimised)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    return()
  endif()
  set(list_file ${PROJECT_SOURCE_DIR}/cmake/qvx_speed_sources.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines)
  set(speed)
  foreach(line ${lines})
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${line})
        message(FATAL_ERROR "${list_file} names ${line}, which does not exist")
      endif()
      list(APPEND speed ${PROJECT_SOURCE_DIR}/${line})
    endif()
  endforeach()
  foreach(m ${ARGN})
    get_target_property(srcs ${m} SOURCES)
    foreach(src ${srcs})
      if(NOT src IN_LIST speed)
        set_source_files_properties(${src} TARGET_DIRECTORY ${m} PROPERTIES COMPILE_OPTIONS -Os)
      endif()
    endforeach()
  endforeach()
endfunction()

# qvx_packed_relocations(<shared libraries...>): in Release builds, the libraries are linked by GNU
# ld with their relative relocations packed (DT_RELR: a bitmap of the words to relocate, a few KB
# in place of 24 bytes per relocation), which the loader reads and applies in far fewer page
# touches. GNU ld marks such a library as needing the C library's GLIBC_ABI_DT_RELR, without which
# the loader refuses it; lld 14 packs them but leaves that mark out. Left as they are where the
# linker or the C library lacks it.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=bfd;LINKER:-z,pack-relative-relocs" QVX_HAVE_PACKED_RELOCATIONS)
function(qvx_packed_relocations)
  if(NOT QVX_HAVE_PACKED_RELOCATIONS)
    return()
  endif()
  foreach(name ${ARGN})
    target_link_options(${name} PRIVATE
      "$<$<CONFIG:Release>:-fuse-ld=bfd;LINKER:-z,pack-relative-relocs>")
  endforeach()
endfunction()

# qvx_library_exports(<shared library> OWN <targets...> PEERS <targets...> [PUBLIC <names file>])
#
# Links the shared library with a version script that exports only what the others need
# (cmake/qvx_exports.sh): the symbols its PEERS (static modules, or object libraries of programs,
# that run in one process with it) refer to, the vague-linkage data they share, and the names of
# the PUBLIC file. All else is local to the library. The script is made anew whenever a module or
# object changes, and the library relinks only when the script's text changes.
function(qvx_library_exports name)
  cmake_parse_arguments(E "" "PUBLIC" "OWN;PEERS" ${ARGN})
  set(public -)
  if(E_PUBLIC)
    set(public ${E_PUBLIC})
  endif()
  foreach(group OWN PEERS)
    set(files_${group})
    foreach(t ${E_${group}})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND files_${group} $<TARGET_FILE:${t}>)
      elseif(type STREQUAL "OBJECT_LIBRARY")
        list(APPEND files_${group} $<TARGET_OBJECTS:${t}>)
      endif()
    endforeach()
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/exports)
  set(script ${dir}/${name}.map)
  add_custom_command(
    OUTPUT ${dir}/${name}.stamp
    BYPRODUCTS ${script}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/qvx_exports.sh ${script} ${CMAKE_NM} ${public}
            --own ${files_OWN} --peers ${files_PEERS}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/${name}.stamp
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/qvx_exports.sh ${E_PUBLIC} ${E_OWN} ${E_PEERS}
            ${files_OWN} ${files_PEERS}
    COMMENT "Listing what ${name} exports"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name}_exports DEPENDS ${dir}/${name}.stamp)
  add_dependencies(${name} ${name}_exports)
  target_link_options(${name} PRIVATE LINKER:--version-script=${script})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# qvx_function_sections(<modules...>): in optimised builds, the modules are compiled with a section
# per function and datum, so that the shared library's link (--gc-sections) drops what nothing
# reaches. Debug builds leave them out: their link is the tests' bottleneck, and their size no goal.
function(qvx_function_sections)
  foreach(m ${ARGN})
    target_compile_options(${m} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-ffunction-sections -fdata-sections>)
  endforeach()
endfunction()
