# The residual levels' benchmark (included by bench/CMakeLists.txt): target
# residual_compare times pcddecode at rung 5, a 3072 x 2048 band-path decode
# through the native library, as a whole process against `gm convert` and
# `ffmpeg` on a dense photo-like file from pcdwrite.
add_custom_target(residual_compare
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/peer_compare.sh $<TARGET_FILE:pcddecode>
          ${CMAKE_CURRENT_BINARY_DIR}/residual_work/photo16.pcd 5 $<TARGET_FILE:pcdwrite>
  DEPENDS pcddecode pcdwrite
  USES_TERMINAL)

# stage_bench: the band path at rungs 3, 4 and 5 and each stage alone, with
# the scalar and the vector kernels side by side (Google Benchmark), on the
# same photo-like file, written once by pcdwrite when it is missing.
set(PCDFILTER_BENCH_PHOTO ${CMAKE_CURRENT_BINARY_DIR}/residual_work/photo16.pcd)
add_custom_command(OUTPUT ${PCDFILTER_BENCH_PHOTO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/residual_work
  COMMAND $<TARGET_FILE:pcdwrite> --quiet --synthetic photo ${PCDFILTER_BENCH_PHOTO}
  DEPENDS pcdwrite)
# The same picture with its white raised to Y 255, for the highlight rows.
set(PCDFILTER_BENCH_BRIGHT ${CMAKE_CURRENT_BINARY_DIR}/residual_work/bright16.pcd)
add_custom_command(OUTPUT ${PCDFILTER_BENCH_BRIGHT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/residual_work
  COMMAND $<TARGET_FILE:pcdwrite> --quiet --gain 1.3584 --synthetic photo ${PCDFILTER_BENCH_BRIGHT}
  DEPENDS pcdwrite)
add_custom_target(bench_photo DEPENDS ${PCDFILTER_BENCH_PHOTO} ${PCDFILTER_BENCH_BRIGHT})
add_executable(stage_bench ${CMAKE_CURRENT_LIST_DIR}/stage_bench.cpp)
target_link_libraries(stage_bench PRIVATE project_options pcdcore benchmark::benchmark)
target_compile_definitions(stage_bench PRIVATE PCDFILTER_BENCH_PHOTO="${PCDFILTER_BENCH_PHOTO}"
                           PCDFILTER_BENCH_BRIGHT="${PCDFILTER_BENCH_BRIGHT}")
add_dependencies(stage_bench bench_photo)
