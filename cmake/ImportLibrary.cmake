# add_import_library(<target> <def file> <dll name>)
# Makes an import library from a .def file with dlltool and wraps it in an
# INTERFACE target, so that a DLL can bind another DLL's functions by ordinal.
function(add_import_library target def_file dll_name)
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  add_custom_command(
    OUTPUT ${lib}
    COMMAND i686-w64-mingw32-dlltool --input-def ${def_file} --dllname ${dll_name}
            --output-lib ${lib}
    DEPENDS ${def_file}
    COMMENT "Import library for ${dll_name}")
  add_custom_target(${target}_implib DEPENDS ${lib})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_implib)
  target_link_libraries(${target} INTERFACE ${lib})
endfunction()
