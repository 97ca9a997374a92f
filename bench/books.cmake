# books_index_search_bench: the component's reference-book searches through Brackwell.BookManager,
# late-bound, against the same searches made directly on nv_dbf.
add_executable(books_index_search_bench ${CMAKE_CURRENT_LIST_DIR}/books_index_search.cpp)
target_link_libraries(books_index_search_bench PRIVATE nv_books nv_dbf nvplatform ${CMAKE_DL_LIBS})
target_compile_definitions(books_index_search_bench PRIVATE
  NV_BRACKWELL_LIBRARY="$<TARGET_FILE:brackwell>" NV_DATA_DIR="${NORVANE_DATA_OUT}")
add_dependencies(books_index_search_bench brackwell nv_books_data)
