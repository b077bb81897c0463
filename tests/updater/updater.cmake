# Tests of the updater's own code, on both builds unless they steer the host
# stand-in: FileHandle and paths, the uninstall list, the entry names and the
# code page 932 table, ApplyUpdate, the run sequence and its messages, and the
# hardening runs (a package cut at every length, every platform call failing
# or stopping dead in turn).
set(_here ${CMAKE_CURRENT_LIST_DIR})

updater_test(file_handle_test ${_here}/file_handle_test.cpp ${_here}/path_join_test.cpp)
target_link_libraries(file_handle_test PRIVATE fileio)

updater_test(uninstall_list_test ${_here}/uninstall_list_test.cpp)
target_link_libraries(uninstall_list_test PRIVATE uninstall)

# The code page 932 table against MultiByteToWideChar: the system's under Wine,
# the stand-in's on the host.
updater_test(code_page_932_test ${_here}/code_page_932_test.cpp)
target_link_libraries(code_page_932_test PRIVATE code_page_932)

# ApplyUpdate reads the running executable. On the host the stand-in is told
# which file that is; on Windows each case runs the probe program, padded and
# with the fixture package appended, as a process of its own.
add_executable(package_test ${_here}/package_test.cpp ${_here}/entry_name_test.cpp)
target_link_libraries(package_test PRIVATE package test_support gtest_main)
if(WIN32)
  add_executable(apply_update_probe ${_here}/apply_update_probe.cpp)
  target_link_libraries(apply_update_probe PRIVATE package)
  updater_product_target(apply_update_probe)
  # Small enough to be padded to PACKAGE_OFFSET; the test checks the size.
  target_link_options(apply_update_probe PRIVATE -s -Wl,--gc-sections)
  add_dependencies(package_test apply_update_probe)
  add_test(NAME package_test COMMAND package_test $<TARGET_FILE:apply_update_probe>)
  # Every install keeps its run's record in the one Wine prefix's registry,
  # in the key the end-to-end runs register and remove: never at their time.
  set_tests_properties(package_test PROPERTIES RESOURCE_LOCK orvale_updater_in_wine)
else()
  add_test(NAME package_test COMMAND package_test --gtest_filter=-ApplyUpdateHeapLimit.*)
  # The same program once more, under a heap whose allocations over 1 MiB fail,
  # for the one case that needs a failing malloc.
  add_test(NAME package_heap_limit_test COMMAND package_test --gtest_filter=ApplyUpdateHeapLimit.*)
  # A skip there means the limit did not take: that is a failure.
  set_tests_properties(package_heap_limit_test PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1"
    FAIL_REGULAR_EXPRESSION "SKIPPED")
endif()

updater_test(messages_test ${_here}/messages_test.cpp)
target_link_libraries(messages_test PRIVATE updater_app)

if(NOT WIN32)
  # The run sequence drives message boxes and mutexes, which only the host
  # stand-in can script.
  updater_test(app_test ${_here}/app_test.cpp)
  target_link_libraries(app_test PRIVATE updater_app)
  # Both steer the stand-in (its executable name, its failure injection, a
  # stop at any call).
  updater_test(truncation_test ${_here}/truncation_test.cpp)
  target_link_libraries(truncation_test PRIVATE package)
  updater_test(injection_test ${_here}/injection_test.cpp)
  target_link_libraries(injection_test PRIVATE package)
endif()
