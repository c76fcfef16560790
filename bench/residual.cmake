# The residual levels' benchmark (included by bench/CMakeLists.txt): target
# residual_compare times pcddecode at rung 5, a 3072 x 2048 band-path decode
# through the native library, as a whole process against `gm convert` and
# `ffmpeg` on a dense photo-like file from pcdwrite.
add_custom_target(residual_compare
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/peer_compare.sh $<TARGET_FILE:pcddecode>
          ${CMAKE_CURRENT_BINARY_DIR}/residual_work/photo16.pcd 5 $<TARGET_FILE:pcdwrite>
  DEPENDS pcddecode pcdwrite
  USES_TERMINAL)
