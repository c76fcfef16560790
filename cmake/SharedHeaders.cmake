# The boundary between the module and everything beside it. Of the headers
# under src/, pcdlib/, discread/, tarnkern/, imagewrite/ and tools/ may include only
# those the module shares (the HEADERS file set of the pcdfilter_interface
# target); and the layers of pcdlib/ depend one way: core/ includes nothing
# of residual/ or decoder/, residual/ nothing of decoder/.
#
# The top CMakeLists.txt includes this file and checks at configure time.
# The same check runs as a test, so that an include added after configuring
# fails the test run:
#   cmake -DROOT=<tree> "-DSHARED=<header>|<header>|..." -P SharedHeaders.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # run with -P: this file's policies
endif()

# Sets `out` to one line per include that crosses the boundary, for the
# tree at `root` and the absolute paths of the shared headers in `shared`.
function(pcdfilter_boundary_problems root shared out)
  set(problems "")
  foreach(dir pcdlib discread tarnkern imagewrite tools)
    file(GLOB_RECURSE sources LIST_DIRECTORIES false
         ${root}/${dir}/*.c ${root}/${dir}/*.cc ${root}/${dir}/*.cpp ${root}/${dir}/*.h
         ${root}/${dir}/*.hpp)
    list(SORT sources)
    foreach(source ${sources})
      file(RELATIVE_PATH where ${root} ${source})
      get_filename_component(here ${source} DIRECTORY)
      file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" name
                             "${line}")
        # Every folder on some target's include path that can reach src/:
        # the including file's own, src/ itself and the top of the tree.
        foreach(base ${here} ${root}/src ${root})
          get_filename_component(path ${base}/${name} ABSOLUTE)
          file(RELATIVE_PATH inTree ${root} ${path})
          if(inTree MATCHES "^src/" AND EXISTS ${path} AND NOT IS_DIRECTORY ${path}
             AND NOT path IN_LIST shared)
            list(APPEND problems "${where} includes ${inTree}, which the module does not share")
          endif()
        endforeach()
        if(where MATCHES "^pcdlib/core/" AND name MATCHES "^(residual|decoder)/")
          list(APPEND problems "${where} includes ${name}: core/ lies below residual/ and decoder/")
        elseif(where MATCHES "^pcdlib/residual/" AND name MATCHES "^decoder/")
          list(APPEND problems "${where} includes ${name}: residual/ lies below decoder/")
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES problems)
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

function(pcdfilter_check_boundary root shared)
  pcdfilter_boundary_problems(${root} "${shared}" problems)
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Includes across the module's boundary (the shared headers are named by "
                        "pcdfilter_interface in the top CMakeLists.txt):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  string(REPLACE "|" ";" shared "${SHARED}")
  pcdfilter_check_boundary(${ROOT} "${shared}")
  message(STATUS "No include crosses the module's boundary")
endif()
