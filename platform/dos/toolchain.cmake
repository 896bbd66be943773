# Cross build for real-mode DOS: tiny-model .COM programs made with the machine's own g++ in
# 16-bit mode (32-bit code with operand-size prefixes, 16-bit offsets in one segment).
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=platform/dos/toolchain.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(PC_DOS ON)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
# Nothing can be linked without our start-up code and linker script: compiler checks stop
# at a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The host's compiler, for generators that run during the build (SVGA256.BGI).
find_program(PC_HOST_CXX NAMES c++ g++ REQUIRED)

# -m16: code runs in real mode with the segment's 16-bit offsets. No run-time support from
# the host: no exceptions, RTTI, unwind tables, stack protector, thread-safe statics, PIC.
set(PC_DOS_FLAGS "-m16 -march=i386 -ffreestanding -fno-pic -fno-pie -fno-builtin -fno-stack-protector \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fcf-protection=none -ffunction-sections -fdata-sections -DPC_DOS")
# The C++ headers the system uses (<cstdint>, <cstddef>, <cstdarg>) are our own forwards to
# the compiler's freestanding C headers.
set(CMAKE_C_FLAGS_INIT "${PC_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PC_DOS_FLAGS} -nostdinc++ -isystem ${CMAKE_CURRENT_LIST_DIR}/include -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "the DOS programs are built for size")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
