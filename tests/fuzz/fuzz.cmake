# Fuzz targets of the host's input readers: the `file:` reader, the marked stream of a
# host serial port, a port's lock file and the telnet stream of a remote one.
pc_fuzz_target(fuzz_recording fuzz_recording.cpp)
target_link_libraries(fuzz_recording PRIVATE vpc)

pc_fuzz_target(fuzz_parmrk fuzz_parmrk.cpp)
target_link_libraries(fuzz_parmrk PRIVATE vpc)

pc_fuzz_target(fuzz_lock_file fuzz_lock_file.cpp)
target_link_libraries(fuzz_lock_file PRIVATE vpc)

pc_fuzz_target(fuzz_telnet fuzz_telnet.cpp)
target_link_libraries(fuzz_telnet PRIVATE vpc)
