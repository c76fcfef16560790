# fltLoad's DLL-level tests (win32 only, run under wine):
#  loader_callconv_test: the calling conventions of fltLoad and of the row
#    callback, on pcdfilter.dll with the double DLLs in bin/doubles/;
#  loader_e2e_test: the hopper sample loaded through pcdfilter.dll with our
#    own PCDLIB32.dll and TARNKERN.dll in bin/, compared row for row with the
#    library's own decode (skips when the samples folder is absent).
if(NOT PCDFILTER_WIN32)
  return()
endif()

add_executable(loader_callconv_test ${CMAKE_CURRENT_LIST_DIR}/loader_callconv_test.cpp)
target_link_libraries(loader_callconv_test PRIVATE project_options pcdfilter_client doubles_dlls
                      test_main)
set_target_properties(loader_callconv_test PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/doubles)
gtest_discover_tests(loader_callconv_test DISCOVERY_MODE PRE_TEST
                     WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin/doubles
                     TEST_PREFIX "dll."
                     DISCOVERY_TIMEOUT 60)

add_executable(loader_e2e_test ${CMAKE_CURRENT_LIST_DIR}/loader_e2e_test.cpp)
target_link_libraries(loader_e2e_test PRIVATE project_options pcdfilter_client tarnkern_client
                      pcdcore test_main)
target_compile_definitions(loader_e2e_test PRIVATE PCDFILTER_SHARED_DIR="${PCDFILTER_SHARED_DIR}")
add_dependencies(loader_e2e_test pcdlib32)
gtest_discover_tests(loader_e2e_test DISCOVERY_MODE PRE_TEST
                     WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
                     TEST_PREFIX "dll."
                     DISCOVERY_TIMEOUT 60)
