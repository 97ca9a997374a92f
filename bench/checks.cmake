# tarnwick_calls_bench: _CheckMonoRek and _CheckNumDoc calls per second through libtarnwick.so,
# loaded as the component loads it.
add_executable(tarnwick_calls_bench ${CMAKE_CURRENT_LIST_DIR}/tarnwick_calls.cpp)
target_link_libraries(tarnwick_calls_bench PRIVATE nvplatform)
target_compile_definitions(tarnwick_calls_bench PRIVATE
  NV_TARNWICK_FOLDER="$<TARGET_FILE_DIR:tarnwick>" NV_DATA_DIR="${NORVANE_DATA_OUT}")
add_dependencies(tarnwick_calls_bench tarnwick nv_books_data)
# checks_run_bench: whole runs of one generated file with and without the checks, in one process.
add_executable(checks_run_bench ${CMAKE_CURRENT_LIST_DIR}/checks_run.cpp)
target_link_libraries(checks_run_bench PRIVATE nv_controller ${CMAKE_DL_LIBS})
target_compile_definitions(checks_run_bench PRIVATE
  NV_BRACKWELL_LIBRARY="$<TARGET_FILE:brackwell>" NV_DATA_DIR="${NORVANE_DATA_OUT}"
  NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(checks_run_bench brackwell nv_books_data nv_kladr_data)
