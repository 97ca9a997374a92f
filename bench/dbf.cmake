# dbf_index_search: index searches with key, condition and result expression on a generated book.
add_executable(dbf_index_search ${CMAKE_CURRENT_LIST_DIR}/dbf_index_search.cpp)
target_link_libraries(dbf_index_search PRIVATE nv_dbf)
# dbf_open_unmarked_bench: what deciding an unmarked table's code page adds to opening it.
add_executable(dbf_open_unmarked_bench ${CMAKE_CURRENT_LIST_DIR}/dbf_open_unmarked.cpp)
target_link_libraries(dbf_open_unmarked_bench PRIVATE nv_dbf)
