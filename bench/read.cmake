# read_memory: the SAX reader with schema validation on a generated file of a million
# certificates: time, peak resident memory, and the ratio to xmllint --stream.
add_executable(read_memory ${CMAKE_CURRENT_LIST_DIR}/read_memory.cpp)
target_link_libraries(read_memory PRIVATE nvplatform)
target_compile_definitions(read_memory PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
