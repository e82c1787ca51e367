# Helpers shared by every folder of the project.

# Warnings are errors in our own code.
function(qvx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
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
      gtest_discover_tests(test_${M_NAME} DISCOVERY_MODE PRE_TEST
                           PROPERTIES ENVIRONMENT "QVX_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
    endif()
  endif()
endfunction()

# qvx_shared_library(<name> <static modules...>): one shared library holding every object of the
# given static modules (only the non-empty ones are archives; interface modules are just linked).
function(qvx_shared_library name)
  set(archives)
  set(interfaces)
  foreach(m ${ARGN})
    get_target_property(type ${m} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives ${m})
    else()
      list(APPEND interfaces ${m})
    endif()
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "// ${name}: all code is in its modules.\n")
  add_library(${name} SHARED ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  # Private: consumers link the shared library, never the archives again. Shared libraries that a
  # caller adds after this call (qvxplatform) resolve what the archives' own static dependencies
  # would otherwise bring in a second time.
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archives}>" ${interfaces})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
