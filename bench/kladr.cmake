# kladr_generate: the full-size synthetic KLADR (bench/KladrSynth.*) and a sample of addresses;
# kladr_parse: the address parser's open time and addresses per second on it, late-bound through
# Brackwell.AdrParser beside kladr/ called directly. bench/run.sh runs both.
add_library(nv_kladr_synth STATIC ${CMAKE_CURRENT_LIST_DIR}/KladrSynth.cpp)
target_link_libraries(nv_kladr_synth PUBLIC nv_dbf)
add_executable(kladr_generate ${CMAKE_CURRENT_LIST_DIR}/kladr_generate.cpp)
target_link_libraries(kladr_generate PRIVATE nv_kladr_synth)
add_executable(kladr_parse ${CMAKE_CURRENT_LIST_DIR}/kladr_parse.cpp)
target_link_libraries(kladr_parse PRIVATE nv_kladr_synth nv_kladr nvplatform ${CMAKE_DL_LIBS})
target_compile_definitions(kladr_parse PRIVATE NV_BRACKWELL_LIBRARY="$<TARGET_FILE:brackwell>")
add_dependencies(kladr_parse brackwell)
