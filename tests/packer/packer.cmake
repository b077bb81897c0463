# Tests of the makers' packer, run as the maker runs it, on both builds
# (packer.exe under Wine).
set(_here ${CMAKE_CURRENT_LIST_DIR})
add_executable(packer_test ${_here}/packer_test.cpp)
target_link_libraries(packer_test PRIVATE packer_core test_support)
target_compile_definitions(packer_test PRIVATE PACKER_VERSION="${PROJECT_VERSION}")
add_dependencies(packer_test packer)
add_test(NAME packer_test COMMAND packer_test $<TARGET_FILE:packer>)
if(WIN32 AND TARGET orvale_updater)
  # packer.exe and the Linux packer (from the host configuration) write the same bytes.
  add_test(NAME packer_same_bytes_test
           COMMAND bash ${_here}/packer_same_bytes_test.sh ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh
                   ${UPDATER_WINE_ROOT} $<TARGET_FILE:packer> ${UPDATER_HOST_PACKER} $<TARGET_FILE:orvale_updater>)
  # packer.exe interrupted ends with a non-zero status and leaves nothing.
  add_test(NAME packer_interrupt_test
           COMMAND bash ${_here}/packer_interrupt_test.sh ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${UPDATER_WINE_ROOT}
                   $<TARGET_FILE:packer> $<TARGET_FILE:orvale_updater>)
  # packer.exe given a Linux link to a file, which Wine shows as a plain file.
  add_test(NAME packer_wine_link_test
           COMMAND bash ${_here}/packer_wine_link_test.sh ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${UPDATER_WINE_ROOT}
                   $<TARGET_FILE:packer> $<TARGET_FILE:orvale_updater>)
endif()
