# PC_RECORD as a user who leaves a capture running meets it: killed mid-block, replacing an
# older recording, a full disk, what it costs a character on both programs' streams, and
# recordings of the first version still replayed.
foreach(case killed replaces full_disk compact version1 sigterm unit speed)
  add_test(NAME capture.${case} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/capture_test.sh ${case} ${CMAKE_BINARY_DIR})
  set_tests_properties(capture.${case} PROPERTIES TIMEOUT 60)
endforeach()
