# Tests of the updater program itself: its size, its headers, imports and
# manifest as a program of ours reads them, its resources as icoutils and
# Wine's loader read them, and the committed icon.
set(_here ${CMAKE_CURRENT_LIST_DIR})

# Checks of the Windows executable itself: its size on the build machine (it
# ends before the package's check block, 92 bytes before the package), its
# headers by a program of ours.
if(TARGET orvale_updater)
  add_test(NAME orvale_updater_size
           COMMAND ${CMAKE_COMMAND} -DCHECK=size -DEXE=$<TARGET_FILE:orvale_updater> -DLIMIT=65444
                   -P ${_here}/size_budget.cmake)
  # The headers, read by a program of ours: flags, sections and imports.
  add_executable(image_test ${_here}/image_test.cpp)
  target_link_libraries(image_test PRIVATE test_support pe_image gtest)
  target_compile_definitions(image_test PRIVATE UPDATER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                UPDATER_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(image_test orvale_updater packer)
  add_test(NAME orvale_updater_image COMMAND image_test $<TARGET_FILE:orvale_updater> $<TARGET_FILE:packer>)
endif()

if(NOT WIN32)
  # The committed icon file, and that make_icon still produces it.
  updater_test(resource_test ${_here}/resource_test.cpp)
  target_compile_definitions(resource_test PRIVATE ICON_PATH="${CMAKE_SOURCE_DIR}/res/updater.ico"
                                                   MAKE_ICON_PATH="$<TARGET_FILE:make_icon>")
  add_dependencies(resource_test make_icon)
  return()
endif()

# Windows: the resource check reads linked programs on the build machine, so
# these tests run a script, not a program under the emulator.
add_executable(resource_probe WIN32 ${_here}/resource_test_probe.cpp $<TARGET_OBJECTS:updater_resources>)
target_link_libraries(resource_probe PRIVATE platform)
updater_resource_check(resource_check_probe resource_probe)

# The check itself must catch each fault: one probe per faulty resource set,
# each with the message the check must give.
set(_bad_icon ${CMAKE_CURRENT_BINARY_DIR}/resource_cases/updater_4bpp.ico)
add_custom_command(OUTPUT ${_bad_icon}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/resource_cases
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/res/updater.ico ${_bad_icon}
  # Bits per pixel 4 in both directory entries and both bitmap headers.
  COMMAND bash -c "for at in 12 28 52 2268; do printf '\\004' | dd of='${_bad_icon}' bs=1 seek=$at conv=notrunc status=none; done"
  DEPENDS ${CMAKE_SOURCE_DIR}/res/updater.ico
  VERBATIM)
add_custom_target(resource_case_icons DEPENDS ${_bad_icon})
set(_cases
  "none|no icon group"
  "extra_type|unexpected resource of type 16"
  "english|the icon group is name:language 101:1033"
  "wrong_id|the icon group is name:language 1:1041"
  "two_groups|2 icon groups"
  "depth|image 0 \\(32x32\\) has 4 bits per pixel"
  "no_manifest|no application manifest"
  "japanese_manifest|the manifest is name:language 1:1041"
  "two_manifests|2 manifests")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _case "${_case}")
  list(GET _case 0 _name)
  list(GET _case 1 _message)
  add_executable(resource_probe_${_name} WIN32 ${_here}/resource_test_probe.cpp)
  # windres makes no object of a script without resources: "none" links none.
  if(NOT _name STREQUAL "none")
    string(TOUPPER ${_name} _upper)
    add_library(resource_case_${_name} OBJECT ${_here}/resource_test_cases.rc)
    target_compile_definitions(resource_case_${_name} PRIVATE RESOURCE_CASE_${_upper})
    target_include_directories(resource_case_${_name} PRIVATE ${CMAKE_SOURCE_DIR}/res
                                                              ${CMAKE_CURRENT_BINARY_DIR}/resource_cases)
    add_dependencies(resource_case_${_name} resource_case_icons)
    target_sources(resource_probe_${_name} PRIVATE $<TARGET_OBJECTS:resource_case_${_name}>)
  endif()
  target_link_libraries(resource_probe_${_name} PRIVATE platform)
  updater_resource_check(resource_check_refuses_${_name} resource_probe_${_name} --expect-failure ${_message})
endforeach()

# The manifest as the platform's loader reads it, under Wine: a probe that
# carries the updater's resources asks its own activation context. The same
# probe with the manifest's last end tag broken shows that the test can fail
# (Wine then ignores the manifest; Windows would not start the program).
add_executable(manifest_probe ${_here}/manifest_probe.cpp $<TARGET_OBJECTS:updater_resources>)
target_link_libraries(manifest_probe PRIVATE platform)
add_test(NAME manifest_probe COMMAND manifest_probe)
set(_broken_manifest ${CMAKE_CURRENT_BINARY_DIR}/resource_cases/broken.manifest)
add_custom_command(OUTPUT ${_broken_manifest}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/resource_cases
  COMMAND bash -c "sed 's|</assembly>|</assembl>|' '${CMAKE_SOURCE_DIR}/res/updater.manifest' > '${_broken_manifest}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/res/updater.manifest
  VERBATIM)
add_custom_target(manifest_case_files DEPENDS ${_broken_manifest})
add_library(manifest_case_broken OBJECT ${_here}/resource_test_cases.rc)
target_compile_definitions(manifest_case_broken PRIVATE RESOURCE_CASE_BROKEN_MANIFEST)
target_include_directories(manifest_case_broken PRIVATE ${CMAKE_SOURCE_DIR}/res ${CMAKE_CURRENT_BINARY_DIR}/resource_cases)
add_dependencies(manifest_case_broken manifest_case_files)
add_executable(manifest_probe_broken ${_here}/manifest_probe.cpp $<TARGET_OBJECTS:manifest_case_broken>)
target_link_libraries(manifest_probe_broken PRIVATE platform)
add_test(NAME manifest_probe_refuses_broken COMMAND manifest_probe_broken)
set_tests_properties(manifest_probe_refuses_broken PROPERTIES
  PASS_REGULAR_EXPRESSION "run level 0, .*did not read the updater's manifest as meant")

# The shipped updater, once it is built in this configuration.
if(TARGET orvale_updater)
  updater_resource_check(resource_check_orvale_updater orvale_updater)
endif()
