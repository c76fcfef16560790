# The residual levels' benchmark (included by bench/CMakeLists.txt):
# pcddecode16, a 3072 x 2048 band-path decode through the native library,
# and target residual_compare, which times it as a whole process against
# `gm convert` and `ffmpeg` on a dense photo-like file from pcdwrite.
add_executable(pcddecode16 ${CMAKE_CURRENT_LIST_DIR}/residual_cli.cpp)
target_link_libraries(pcddecode16 PRIVATE project_options pcdlib32_native)

add_custom_target(residual_compare
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/residual_compare.sh $<TARGET_FILE:pcddecode16>
          $<TARGET_FILE:pcdwrite> ${CMAKE_CURRENT_BINARY_DIR}/residual_work
  DEPENDS pcddecode16 pcdwrite
  USES_TERMINAL)
