# The boundary between the module and everything beside it, and the shape of
# the libraries beside it:
#  - of the headers under src/, pcdlib/, tarnkern/, imagewrite/, discread/
#    and tools/ may include only those the module shares (the HEADERS file
#    set of the pcdfilter_interface target);
#  - the layers of pcdlib/ depend one way, by the ranks below: a layer
#    includes its own headers and those of lower rank, never a layer of its
#    own rank or above; a folder of pcdlib/ with no rank is a problem too,
#    so that a new layer is placed before it is used; and outside itself
#    pcdlib/ includes only the shared headers and common/;
#  - imagewrite/ and discread/ stand alone: they include nothing of the tree
#    but their own headers and common/ (nothing of src/, nor of pcdlib/).
#
# The top CMakeLists.txt includes this file and checks at configure time.
# The same check runs as a test, so that an include added after configuring
# fails the test run:
#   cmake -DROOT=<tree> "-DSHARED=<header>|<header>|..." -P SharedHeaders.cmake
# With -DEXPECTED=<file> it instead passes when the problems it finds are
# exactly the lines of that file (the fixture's test: one line per rule).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # run with -P: this file's policies
endif()

# The layers of pcdlib/ and their ranks. public: the headers at the top of
# pcdlib/ (pcdlib.h, what hosts include), which every layer may include and
# which include no layer. writer/ (the Image Pac writer) and shim/
# (PCDLIB32.dll) both stand on the decoder and neither on the other.
set(PCDFILTER_PCDLIB_RANKS public 0 core 1 residual 2 decoder 3 writer 4 shim 4)

# The libraries that include nothing of the tree but their own headers and
# common/.
set(PCDFILTER_STANDALONE imagewrite discread)

# Sets `out` to the layer of pcdlib/ that the tree path `path` lies in
# ("public" for a file at the top of pcdlib/), or "" when it lies outside.
function(pcdfilter_pcdlib_layer path out)
  if(path MATCHES "^pcdlib/([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^pcdlib/[^/]+$")
    set(${out} public PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Sets `out` to the rank of `layer`, or "" when the table has none.
function(pcdfilter_pcdlib_rank layer out)
  list(FIND PCDFILTER_PCDLIB_RANKS ${layer} at)
  set(rank "")
  if(at GREATER_EQUAL 0 AND NOT layer MATCHES "^[0-9]+$")
    math(EXPR at "${at} + 1")
    list(GET PCDFILTER_PCDLIB_RANKS ${at} rank)
  endif()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# Appends to the list named `listName` the problems of one include of
# `where` (a tree path) that resolves to the file `path`, `inTree` in the
# tree; `shared` is the caller's list of shared headers.
function(pcdfilter_include_problems listName where inTree path)
  set(found ${${listName}})
  if(inTree MATCHES "^src/" AND NOT path IN_LIST shared)
    list(APPEND found "${where} includes ${inTree}, which the module does not share")
  endif()
  pcdfilter_pcdlib_layer(${where} fromLayer)
  pcdfilter_pcdlib_layer(${inTree} toLayer)
  if(fromLayer AND toLayer AND NOT fromLayer STREQUAL toLayer)
    pcdfilter_pcdlib_rank(${fromLayer} fromRank)
    pcdfilter_pcdlib_rank(${toLayer} toRank)
    # A layer without a rank is said once, for its folder.
    if(NOT fromRank STREQUAL "" AND NOT toRank STREQUAL "" AND NOT fromRank GREATER toRank)
      list(APPEND found "${where} includes ${inTree}: the pcdlib/ layer ${fromLayer} (rank \
${fromRank}) includes only layers ranked below it")
    endif()
  elseif(fromLayer AND NOT toLayer AND NOT inTree MATCHES "^(src|common)/")
    list(APPEND found "${where} includes ${inTree}: outside itself pcdlib/ includes only the \
shared headers and common/")
  endif()
  foreach(alone ${PCDFILTER_STANDALONE})
    if(where MATCHES "^${alone}/" AND NOT inTree MATCHES "^(${alone}|common)/")
      list(APPEND found "${where} includes ${inTree}: ${alone}/ includes nothing of the tree but \
its own headers and common/")
    endif()
  endforeach()
  set(${listName} "${found}" PARENT_SCOPE)
endfunction()

# Sets `out` to one line per include that crosses the boundary or a rule of
# shape, for the tree at `root` and the absolute paths of the shared
# headers in `shared`.
function(pcdfilter_boundary_problems root shared out)
  set(problems "")
  file(GLOB layers LIST_DIRECTORIES true RELATIVE ${root}/pcdlib ${root}/pcdlib/*)
  list(SORT layers)
  foreach(layer ${layers})
    pcdfilter_pcdlib_rank(${layer} rank)
    if(IS_DIRECTORY ${root}/pcdlib/${layer} AND rank STREQUAL "")
      list(APPEND problems "pcdlib/${layer}/ has no rank among the layers of pcdlib/ \
(PCDFILTER_PCDLIB_RANKS in cmake/SharedHeaders.cmake)")
    endif()
  endforeach()
  foreach(dir pcdlib tarnkern imagewrite discread tools)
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
        # Every folder on some target's include path: the including file's
        # own, src/, pcdlib/ and the top of the tree.
        foreach(base ${here} ${root}/src ${root}/pcdlib ${root})
          get_filename_component(path ${base}/${name} ABSOLUTE)
          file(RELATIVE_PATH inTree ${root} ${path})
          if(NOT inTree MATCHES "^\\.\\./" AND EXISTS ${path} AND NOT IS_DIRECTORY ${path})
            pcdfilter_include_problems(problems ${where} ${inTree} ${path})
          endif()
        endforeach()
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
    message(FATAL_ERROR "Includes across the module's boundary or against the shape of the "
                        "libraries beside it (cmake/SharedHeaders.cmake says the rules; the "
                        "shared headers are named by pcdfilter_interface in the top "
                        "CMakeLists.txt):\n  ${text}")
  endif()
endfunction()

# Passes when the problems found in `root` are exactly the lines of
# `expected`, else says which are missing and which are not expected.
function(pcdfilter_expect_problems root shared expected)
  pcdfilter_boundary_problems(${root} "${shared}" found)
  file(STRINGS ${expected} wanted REGEX "^[^#]")  # lines starting with # are comments
  set(missing ${wanted})
  set(extra ${found})
  list(REMOVE_ITEM missing ${found})
  list(REMOVE_ITEM extra ${wanted})
  if(missing OR extra)
    list(JOIN missing "\n  " missingText)
    list(JOIN extra "\n  " extraText)
    message(FATAL_ERROR "Not found:\n  ${missingText}\nFound but not expected:\n  ${extraText}")
  endif()
  list(LENGTH found count)
  message(STATUS "All ${count} expected problems found, and no others")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  string(REPLACE "|" ";" shared "${SHARED}")
  if(DEFINED EXPECTED)
    pcdfilter_expect_problems(${ROOT} "${shared}" ${EXPECTED})
  else()
    pcdfilter_check_boundary(${ROOT} "${shared}")
    message(STATUS "No include crosses the module's boundary or the libraries' shape")
  endif()
endif()
