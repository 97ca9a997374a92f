# dbf_index_search: index searches with key, condition and result expression on a generated book.
add_executable(dbf_index_search ${CMAKE_CURRENT_LIST_DIR}/dbf_index_search.cpp)
target_link_libraries(dbf_index_search PRIVATE nv_dbf)
