# fltLoad's DLL-level test (win32 only, run under wine):
#  loader_callconv_test: the calling conventions of fltLoad and of the row
#    callback, on pcdfilter.dll with the double DLLs in bin/doubles/.
# (fltLoad with our own DLLs, from end to end: module_e2e_test.)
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
