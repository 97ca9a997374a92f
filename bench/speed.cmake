# peak: the wall time and peak resident memory of one command, for bench/speed.py (a full check
# against xmllint on the same files).
add_executable(peak ${CMAKE_CURRENT_LIST_DIR}/peak.c)
