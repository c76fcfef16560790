# The decoder's benchmarks (included by bench/CMakeLists.txt).
#  - decoder_bench: hopper.pcd at rung 3 through the native library's band
#    path, time per image and peak memory (Google Benchmark);
#  - pcddecode (rung 3 unless another is given) + target decoder_compare:
#    the same decode as a whole process against `gm convert` and `ffmpeg`,
#    with hyperfine and /usr/bin/time.
add_executable(decoder_bench ${CMAKE_CURRENT_LIST_DIR}/decoder_bench.cpp)
target_link_libraries(decoder_bench PRIVATE project_options pcdlib32_native
                      benchmark::benchmark benchmark::benchmark_main)
target_compile_definitions(decoder_bench PRIVATE PCDFILTER_SHARED_DIR="${PCDFILTER_SHARED_DIR}")

add_executable(pcddecode ${CMAKE_CURRENT_LIST_DIR}/decoder_cli.cpp)
target_link_libraries(pcddecode PRIVATE project_options pcdlib32_native)
if(NOT PCDFILTER_SANITIZE)
  # Linked statically, so that its peak memory is the library's use and not
  # the pages of the shared C++ runtime it would map.
  target_link_options(pcddecode PRIVATE -static)
endif()

add_custom_target(decoder_compare
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/peer_compare.sh $<TARGET_FILE:pcddecode>
          ${PCDFILTER_SHARED_DIR}/samples/hopper.pcd 3
  DEPENDS pcddecode
  USES_TERMINAL)
