# The floors of the house and how the build keeps them.
#
#   kv_floor(<floor> [ON <lower floor>...])
#       src/<floor>/**.cpp becomes the static library kv_<floor>, linked with
#       the libraries of the floors it sits on. Its units are compiled with an
#       include view of their own, <build>/floors/<floor>/, holding one
#       symlink per allowed folder (src/<floor> and src/<lower floor>), and
#       not src/ itself: #include "fiscal/X.h" from a floor below fiscal finds
#       no file and the build stops. Files are found by folder, so moving a
#       unit inside its floor needs no edit.
#       A build step also reads every .h and .cpp of the floor (headers too,
#       which no unit of their own floor might include) and stops the build
#       on an include of a floor not allowed, on an #include "../..." that
#       would step around the view, and on a fenced header (kv_fence).
#
#   kv_package(<floor> PUBLIC|PRIVATE <target> [FIND <find_package args>] [PKG <module>]
#              [OPENED])
#       Links the package's target into the floor, finding it first when it
#       is not known yet (find_package, or pkg-config for PKG, which names the
#       imported target PkgConfig::<NAME> after the target given). OPENED: the
#       floor compiles against the package's headers (include folders,
#       compile options and definitions) but does not link its library, which
#       the platform floor opens on first use (src/platform/LazyLibrary.h).
#
#   kv_fence(<header> <floor>...)
#       Only the named floors' own files may include <header>: for libraries
#       that sit in a system folder (Boost, OpenSSL) and so cannot be kept out
#       of a floor by its include path. A <header> ending in "/" fences every
#       header under that folder.

set(KV_FLOORS)
set(KV_FLOOR_LIBS)

function(kv_floor floor)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "" "ON")
  foreach(lower IN LISTS A_ON)
    if(NOT TARGET kv_${lower})
      message(FATAL_ERROR "floor ${floor} sits on ${lower}, which must be declared before it")
    endif()
  endforeach()

  set(dir ${CMAKE_SOURCE_DIR}/src/${floor})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${dir}/*.h)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kv_${floor} STATIC ${srcs})

  # The include view: a folder of symlinks, rebuilt to match the table.
  set(view ${CMAKE_BINARY_DIR}/floors/${floor})
  set(allowed ${floor} ${A_ON})
  file(MAKE_DIRECTORY ${view})
  file(GLOB present LIST_DIRECTORIES true ${view}/*)
  foreach(entry IN LISTS present)
    get_filename_component(name ${entry} NAME)
    if(NOT name IN_LIST allowed)
      file(REMOVE ${entry})  # a symlink: removed, never followed
    endif()
  endforeach()
  foreach(name IN LISTS allowed)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${view}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(kv_${floor} PRIVATE ${view})

  foreach(lower IN LISTS A_ON)
    target_link_libraries(kv_${floor} PUBLIC kv_${lower})
  endforeach()

  # The include check of every file of the floor, run again when one changes.
  set(stamp ${CMAKE_BINARY_DIR}/floors/${floor}.checked)
  set(files ${srcs} ${hdrs})
  list(FILTER files EXCLUDE REGEX "cmake/empty.cpp$")
  string(REPLACE ";" "," allowed_arg "${allowed}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFLOOR=${floor} -DALLOWED=${allowed_arg}
            -DSETTINGS=${CMAKE_BINARY_DIR}/floors/check.cmake -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/FloorCheck.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/FloorCheck.cmake
            ${CMAKE_BINARY_DIR}/floors/check.cmake
    COMMENT "Checking the includes of floor ${floor}"
    VERBATIM)
  add_custom_target(kv_${floor}_includes DEPENDS ${stamp})
  add_dependencies(kv_${floor} kv_${floor}_includes)
  set_property(GLOBAL APPEND PROPERTY KV_FLOOR_FILES_${floor} ${files})

  set(KV_FLOORS ${KV_FLOORS} ${floor} PARENT_SCOPE)
  set(KV_FLOOR_LIBS ${KV_FLOOR_LIBS} kv_${floor} PARENT_SCOPE)
endfunction()

function(kv_package floor visibility target)
  cmake_parse_arguments(PARSE_ARGV 3 A "OPENED" "PKG" "FIND")
  if(NOT TARGET ${target})
    if(A_FIND)
      find_package(${A_FIND} REQUIRED)
    elseif(A_PKG)
      find_package(PkgConfig REQUIRED)
      string(REGEX REPLACE "^PkgConfig::" "" prefix ${target})
      pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${A_PKG})
    endif()
    if(NOT TARGET ${target})
      message(FATAL_ERROR "package target ${target} for floor ${floor} is not defined")
    endif()
  endif()
  if(A_OPENED)
    target_include_directories(kv_${floor} SYSTEM ${visibility}
      $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(kv_${floor} ${visibility}
      $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_OPTIONS>)
    target_compile_definitions(kv_${floor} ${visibility}
      $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
  else()
    target_link_libraries(kv_${floor} ${visibility} ${target})
  endif()
endfunction()

function(kv_fence header)
  # The floors are joined with "," so that one fence stays one entry of the
  # property list even when it names several floors.
  list(JOIN ARGN "," floors)
  set_property(GLOBAL APPEND PROPERTY KV_FENCES "${header}=${floors}")
endfunction()

# Written once the whole table is read: the floors the check knows, the
# fenced headers and each floor's files.
function(_kv_write_floor_check_settings)
  get_property(fences GLOBAL PROPERTY KV_FENCES)
  set(text "set(KV_ALL_FLOORS \"${KV_FLOORS};app\")\n")
  foreach(fence IN LISTS fences)
    string(REPLACE "=" ";" parts "${fence}")
    list(POP_FRONT parts header)
    string(REPLACE "," ";" parts "${parts}")
    string(MAKE_C_IDENTIFIER "${header}" id)
    string(APPEND text "list(APPEND KV_FENCED \"${header}\")\n")
    string(APPEND text "set(KV_FENCE_${id} \"${parts}\")\n")
  endforeach()
  foreach(floor IN LISTS KV_FLOORS)
    get_property(files GLOBAL PROPERTY KV_FLOOR_FILES_${floor})
    string(APPEND text "set(KV_FILES_${floor} \"${files}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/floors/check.cmake CONTENT "${text}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kv_write_floor_check_settings)
