# A check on the built updater, run with `cmake -P` on the build machine:
#   -DCHECK=size  -DEXE=<exe> -DLIMIT=<bytes>   the file stays below the package's check block
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR "${EXE} does not exist")
endif()

if(CHECK STREQUAL "size")
  file(SIZE "${EXE}" size)
  message(STATUS "orvale_updater.exe: ${size} bytes (limit ${LIMIT})")
  if(size GREATER LIMIT)
    message(FATAL_ERROR "orvale_updater.exe is ${size} bytes, over the ${LIMIT}-byte budget")
  endif()
else()
  message(FATAL_ERROR "CHECK must be size")
endif()
