# Fixture dSYM bundles for the symbol-file tool, built from small C sources that call no library,
# with LLVM 14's Apple-target tools (no SDK needed).
#
# qvx_dsym_fixture(<target> NAME <binary> OUTPUT_DIR <dir> SOURCES <c files...>
#                  [OPTIMIZED_SOURCES <c files...>] [COMPILE_OPTIONS <flags...>]
#                  [VARIANTS <variant...>] [UNIVERSAL <variant...>])
# OPTIMIZED_SOURCES are compiled at -O1 (so that always-inline helpers are inlined).
#
# Each variant gives <dir>/<variant>/<binary>.app.dSYM (the linked binary beside it):
#   ios-arm64             arm64-apple-ios14.0
#   ios-simulator-x86_64  x86_64-apple-ios14.0-simulator
#   ios-simulator-arm64   arm64-apple-ios14.0-simulator
#   macos-x86_64          x86_64-apple-macos11
# UNIVERSAL names variants whose DWARF files are joined by llvm-lipo into
# <dir>/universal/<binary>.app.dSYM (Info.plist of the first one). <target> builds them all.

find_program(QVX_CLANG14 clang-14)
find_program(QVX_LD64_LLD14 ld64.lld-14)
find_program(QVX_DSYMUTIL14 dsymutil-14)
find_program(QVX_LIPO14 llvm-lipo-14)

function(qvx_dsym_fixture target)
  cmake_parse_arguments(F "" "NAME;OUTPUT_DIR" "SOURCES;OPTIMIZED_SOURCES;COMPILE_OPTIONS;VARIANTS;UNIVERSAL" ${ARGN})
  foreach(tool QVX_CLANG14 QVX_LD64_LLD14 QVX_DSYMUTIL14 QVX_LIPO14)
    if(NOT ${tool})
      message(FATAL_ERROR "${tool}: clang-14, lld-14 and llvm-14 are needed for the dSYM fixtures")
    endif()
  endforeach()
  set(triple_ios-arm64 arm64-apple-ios14.0)
  set(ld_ios-arm64 -arch arm64 -platform_version ios 14.0 14.0)
  set(triple_ios-simulator-x86_64 x86_64-apple-ios14.0-simulator)
  set(ld_ios-simulator-x86_64 -arch x86_64 -platform_version ios-simulator 14.0 14.0)
  set(triple_ios-simulator-arm64 arm64-apple-ios14.0-simulator)
  set(ld_ios-simulator-arm64 -arch arm64 -platform_version ios-simulator 14.0 14.0)
  set(triple_macos-x86_64 x86_64-apple-macos11)
  set(ld_macos-x86_64 -arch x86_64 -platform_version macos 11.0 11.0)

  set(outputs)
  foreach(variant ${F_VARIANTS})
    if(NOT DEFINED triple_${variant})
      message(FATAL_ERROR "qvx_dsym_fixture: unknown variant ${variant}")
    endif()
    set(dir ${F_OUTPUT_DIR}/${variant})
    set(objects)
    foreach(src ${F_SOURCES} ${F_OPTIMIZED_SOURCES})
      get_filename_component(base ${src} NAME_WE)
      set(obj ${dir}/obj/${base}.o)
      set(level)
      if(src IN_LIST F_OPTIMIZED_SOURCES)
        set(level -O1)
      endif()
      add_custom_command(OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/obj
        COMMAND ${QVX_CLANG14} -target ${triple_${variant}} -g ${level} ${F_COMPILE_OPTIONS}
                -c ${src} -o ${obj}
        DEPENDS ${src} VERBATIM)
      list(APPEND objects ${obj})
    endforeach()
    set(dwarf ${dir}/${F_NAME}.app.dSYM/Contents/Resources/DWARF/${F_NAME})
    add_custom_command(OUTPUT ${dwarf}
      COMMAND ${QVX_LD64_LLD14} ${ld_${variant}} -e _main ${objects} -o ${dir}/${F_NAME}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/${F_NAME}.app.dSYM
      COMMAND ${QVX_DSYMUTIL14} ${dir}/${F_NAME} -o ${dir}/${F_NAME}.app.dSYM
      DEPENDS ${objects} VERBATIM)
    set(dwarf_${variant} ${dwarf})
    list(APPEND outputs ${dwarf})
  endforeach()

  if(F_UNIVERSAL)
    list(GET F_UNIVERSAL 0 first)
    set(dir ${F_OUTPUT_DIR}/universal/${F_NAME}.app.dSYM)
    set(inputs)
    foreach(variant ${F_UNIVERSAL})
      list(APPEND inputs ${dwarf_${variant}})
    endforeach()
    set(dwarf ${dir}/Contents/Resources/DWARF/${F_NAME})
    add_custom_command(OUTPUT ${dwarf}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/Contents/Resources/DWARF
      COMMAND ${CMAKE_COMMAND} -E copy ${F_OUTPUT_DIR}/${first}/${F_NAME}.app.dSYM/Contents/Info.plist
              ${dir}/Contents/Info.plist
      COMMAND ${QVX_LIPO14} -create ${inputs} -output ${dwarf}
      DEPENDS ${inputs} VERBATIM)
    list(APPEND outputs ${dwarf})
  endif()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
