# End-to-end runs of the real updater under Wine, driven from outside by a
# Win32 program of ours. Windows configuration only.
if(NOT WIN32 OR NOT TARGET orvale_updater)
  return()
endif()

add_executable(updater_e2e_test e2e/e2e_main.cpp e2e/updater_driver.cpp e2e/demo_run.cpp
                                e2e/updater_e2e_test.cpp)
target_link_libraries(updater_e2e_test PRIVATE test_support gtest gdi32)

# The programs the driver sets beside the updater: the game, played by a
# process that holds its mutex; a DLL planted under a name that Windows loads
# on demand; and the updater without its restriction of the DLL search, which
# shows that the planted-DLL test can fail.
add_executable(mutex_holder e2e/mutex_holder.cpp)
target_link_libraries(mutex_holder PRIVATE platform)
# A virus scanner: holds each fresh file of a folder for a while.
add_executable(fresh_file_holder e2e/fresh_file_holder.cpp)
target_link_libraries(fresh_file_holder PRIVATE platform)
target_link_options(fresh_file_holder PRIVATE -static)
add_library(planted_dll SHARED e2e/planted_dll.cpp)
# Not uxtheme.dll here: the driver beside it would load it itself.
set_target_properties(planted_dll PROPERTIES OUTPUT_NAME planted_uxtheme PREFIX "" IMPORT_PREFIX ""
                                             IMPORT_SUFFIX ".lib")
target_link_libraries(planted_dll PRIVATE platform)
target_link_options(planted_dll PRIVATE -static -s)
add_executable(orvale_updater_unguarded WIN32 e2e/unguarded_main.cpp $<TARGET_OBJECTS:updater_resources>)
target_link_libraries(orvale_updater_unguarded PRIVATE updater_app)
updater_product_target(orvale_updater_unguarded)
target_link_options(orvale_updater_unguarded PRIVATE -mwindows -static -s -Wl,--gc-sections)

add_dependencies(updater_e2e_test orvale_updater orvale_updater_unguarded mutex_holder fresh_file_holder
                 planted_dll)
set(_e2e_programs $<TARGET_FILE:orvale_updater> --unguarded $<TARGET_FILE:orvale_updater_unguarded>
                 --mutex-holder $<TARGET_FILE:mutex_holder> --fresh-file-holder $<TARGET_FILE:fresh_file_holder>
                 --planted-dll $<TARGET_FILE:planted_dll>)
add_test(NAME updater_e2e_test COMMAND updater_e2e_test ${_e2e_programs})
# The same driver in the environments that two suites need: a display language
# other than Japanese (Wine's ANSI code page 1252), and Wine told to prefer a
# DLL file beside the program to its builtin uxtheme, as Windows does.
add_test(NAME updater_e2e_en_US
         COMMAND updater_e2e_test ${_e2e_programs} --gtest_filter=AnotherDisplayLanguage.*)
set_tests_properties(updater_e2e_en_US PROPERTIES ENVIRONMENT "WINE_RUN_LANG=en_US.UTF-8")
add_test(NAME updater_e2e_planted_dll COMMAND updater_e2e_test ${_e2e_programs} --gtest_filter=PlantedDll.*)
set_tests_properties(updater_e2e_planted_dll PROPERTIES ENVIRONMENT "WINE_RUN_DLLOVERRIDES=uxtheme=n,b")

# The install folder on a small file system of its own (a tmpfs, mounted by
# the script as root) mapped to a drive letter: updates that do not fit.
add_test(NAME updater_e2e_full_disk
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/full_disk_test.sh
                 ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${UPDATER_WINE_ROOT}
                 $<TARGET_FILE:updater_e2e_test> $<TARGET_FILE:orvale_updater>)

# An updater made by the Linux packer, as makers make it, then signed.
add_test(NAME packed_update_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/packed_update_test.sh
                 ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${UPDATER_WINE_ROOT}
                 $<TARGET_FILE:updater_e2e_test> $<TARGET_FILE:orvale_updater> ${UPDATER_HOST_PACKER})

# They all run updaters that take the same named mutexes and registry value in
# the one Wine prefix: never at the same time.
set_tests_properties(updater_e2e_test updater_e2e_en_US updater_e2e_planted_dll updater_e2e_full_disk
                     packed_update_test PROPERTIES RESOURCE_LOCK orvale_updater_in_wine)
