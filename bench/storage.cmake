# storage_execsql_bench: certificates stored through Brackwell.StorageManager, late-bound, against
# the same rows bound straight into SQLite and against the manager called in-process.
add_executable(storage_execsql_bench ${CMAKE_CURRENT_LIST_DIR}/storage_execsql.cpp)
target_link_libraries(storage_execsql_bench PRIVATE nv_brackwell PkgConfig::SQLITE3 ${CMAKE_DL_LIBS})
target_compile_definitions(storage_execsql_bench PRIVATE NV_BRACKWELL_LIBRARY="$<TARGET_FILE:brackwell>")
add_dependencies(storage_execsql_bench brackwell)

# storage_digests_bench: the run's own certificates as digests, their memory and coincidences.
add_executable(storage_digests_bench ${CMAKE_CURRENT_LIST_DIR}/storage_digests.cpp)
target_link_libraries(storage_digests_bench PRIVATE nv_brackwell)
