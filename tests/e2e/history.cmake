# Recordings through the programs and filterrec together: a replay draws what the capture
# saw, render's last columns are the program's own screen, a rotated capture joined with cat
# is the capture written in one file, byte for byte.
foreach(case replay_matches render_matches_screen rotation_joins)
  add_test(NAME history.${case} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/history_test.sh ${case} ${CMAKE_BINARY_DIR})
  set_tests_properties(history.${case} PROPERTIES TIMEOUT 120)
endforeach()
