# The 64Base benchmark (included by bench/CMakeLists.txt): extension_bench
# reads the same photo-like picture at 16Base and at 64Base, side by side,
# from a disc tree pcdwrite writes once when it is missing.
set(PCDFILTER_BENCH_DISC64_ROOT ${CMAKE_CURRENT_BINARY_DIR}/residual_work/disc64)
set(PCDFILTER_BENCH_DISC64 ${PCDFILTER_BENCH_DISC64_ROOT}/PHOTO_CD/IMAGES/IMG0001.PCD)
add_custom_command(OUTPUT ${PCDFILTER_BENCH_DISC64}
  COMMAND $<TARGET_FILE:pcdwrite> --quiet --levels 64base --synthetic photo
          --disc-root ${PCDFILTER_BENCH_DISC64_ROOT}
  DEPENDS pcdwrite)
add_custom_target(bench_disc64 DEPENDS ${PCDFILTER_BENCH_DISC64})
add_executable(extension_bench ${CMAKE_CURRENT_LIST_DIR}/extension_bench.cpp)
target_link_libraries(extension_bench PRIVATE project_options pcdcore benchmark::benchmark heap_count)
target_compile_definitions(extension_bench PRIVATE
  PCDFILTER_BENCH_DISC64="${PCDFILTER_BENCH_DISC64}")
add_dependencies(extension_bench bench_disc64)
