# rooms.cmake - the library's rooms, each an object library that can include only the rooms it may
# use, so that an include that runs the wrong way fails to build.
#
# Includes are repo-relative ("lib/coding/model.h"), but no room is compiled with the repository on
# its include path. Each gets an include root of its own, ROOMS_DIR/<room>/, that holds links to
# its own files (lib/<room>/) and to those of every room it uses, directly or through another, and
# nothing else: an include of a room above it, or of app/, finds no file ("lib/measure/measure.h:
# No such file or directory"). Only the API room sees the public header. The links are made when
# CMake configures, and follow the source folders, so a new header needs no new configure.
#
#   sr_room(NAME [USES ROOM...] [OWN PATH...] [PUBLIC_HEADER] SOURCES FILE...)
#
# makes the object library sr_NAME from SOURCES. OWN names the room's files and folders in lib/
# (default: lib/NAME); USES the rooms it may include, which must be made first; PUBLIC_HEADER lets
# it include stereo_ratio/stereo_ratio.h.

set(SR_ROOMS_DIR ${PROJECT_BINARY_DIR}/rooms)
set_property(GLOBAL PROPERTY SR_ROOMS "")

function(sr_room name)
  cmake_parse_arguments(PARSE_ARGV 1 room "PUBLIC_HEADER" "" "USES;OWN;SOURCES")
  if(NOT room_OWN)
    set(room_OWN lib/${name})
  endif()
  foreach(path IN LISTS room_OWN)
    if(NOT path MATCHES "^lib/[^/]+$" OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "sr_room(${name}): ${path} is no file or folder directly in lib/")
    endif()
  endforeach()
  # What the room may include: its own files and, room by room, what each room it uses may.
  set(reach ${room_OWN})
  foreach(used IN LISTS room_USES)
    get_property(known GLOBAL PROPERTY SR_ROOMS)
    if(NOT used IN_LIST known)
      message(FATAL_ERROR "sr_room(${name}): the room ${used} it uses is not made yet")
    endif()
    get_property(used_reach GLOBAL PROPERTY SR_ROOM_REACH_${used})
    list(APPEND reach ${used_reach})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL APPEND PROPERTY SR_ROOMS ${name})
  set_property(GLOBAL PROPERTY SR_ROOM_REACH_${name} ${reach})
  set_property(GLOBAL PROPERTY SR_ROOM_OWN_${name} ${room_OWN})

  # The include root: a link for each path reached, and nothing left from an earlier configure.
  set(root ${SR_ROOMS_DIR}/${name})
  file(MAKE_DIRECTORY ${root}/lib)
  file(GLOB present LIST_DIRECTORIES true RELATIVE ${root} ${root}/lib/*)
  foreach(entry IN LISTS present)
    if(IS_SYMLINK ${root}/${entry} AND NOT entry IN_LIST reach)
      file(REMOVE ${root}/${entry})  # the link alone, never what it points to
    endif()
  endforeach()
  foreach(path IN LISTS reach)
    if(NOT IS_SYMLINK ${root}/${path})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} RESULT linked SYMBOLIC)
      if(NOT linked STREQUAL "0")
        message(FATAL_ERROR "sr_room(${name}): cannot link ${root}/${path}: ${linked}")
      endif()
    endif()
  endforeach()

  add_library(sr_${name} OBJECT ${room_SOURCES})
  target_include_directories(sr_${name} PRIVATE ${root})
  if(room_PUBLIC_HEADER)
    target_include_directories(sr_${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  endif()
  target_link_libraries(sr_${name} PRIVATE sr_flags)
  # Compiled once for the shared and the static library, with only the public API visible.
  set_target_properties(sr_${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(room_PUBLIC_HEADER)
    set_property(GLOBAL PROPERTY SR_ROOM_PUBLIC_HEADER_${name} ON)
  endif()
endfunction()

# Writes FILE for tests/shell/rooms_test.sh, which checks that each room can include what it may
# and nothing else: a line for each room, its fields apart by tabs, lists by ';': the room, its
# own paths, the paths it may include, whether it sees the public header (1 or 0), and the include
# directories it is compiled with.
function(sr_write_room_table file)
  get_property(rooms GLOBAL PROPERTY SR_ROOMS)
  set(table "")
  foreach(room IN LISTS rooms)
    get_property(own GLOBAL PROPERTY SR_ROOM_OWN_${room})
    get_property(reach GLOBAL PROPERTY SR_ROOM_REACH_${room})
    get_property(public GLOBAL PROPERTY SR_ROOM_PUBLIC_HEADER_${room})
    if(public)
      set(public 1)
    else()
      set(public 0)
    endif()
    string(APPEND table "${room}\t${own}\t${reach}\t${public}\t"
                        "$<TARGET_PROPERTY:sr_${room},INCLUDE_DIRECTORIES>\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${table}")
endfunction()
