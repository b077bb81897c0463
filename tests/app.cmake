# Tests of the run sequence (app/).
updater_test(messages_test messages_test.cpp)
target_link_libraries(messages_test PRIVATE updater_app)

# The run sequence drives message boxes and mutexes, which only the host
# stand-in can script.
if(NOT WIN32)
  updater_test(app_test app_test.cpp)
  target_link_libraries(app_test PRIVATE updater_app)
endif()

# Checks of the Windows executable itself: its size on the build machine, its
# headers by a program of ours.
if(TARGET orvale_updater)
  add_test(NAME orvale_updater_size
           COMMAND ${CMAKE_COMMAND} -DCHECK=size -DEXE=$<TARGET_FILE:orvale_updater> -DLIMIT=65536
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/size_budget.cmake)
  # The headers, read by a program of ours: flags, sections and imports.
  add_executable(image_test image_test.cpp)
  target_link_libraries(image_test PRIVATE test_support pe_image gtest)
  target_compile_definitions(image_test PRIVATE UPDATER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                UPDATER_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(image_test orvale_updater packer)
  add_test(NAME orvale_updater_image COMMAND image_test $<TARGET_FILE:orvale_updater> $<TARGET_FILE:packer>)
endif()
