# One static library per top-level folder: every .cpp below the folder that is
# neither a test nor test support builds into `vantor_<folder>`; every
# *_test.cpp builds into one GoogleTest binary `<folder>_tests` registered
# with CTest. Test doubles and fixtures sit in *_test_support.cpp/.hpp (or
# test_support.cpp/.hpp) and build into `vantor_<folder>_test_support`, which
# the folder's tests link and so can other folders' tests, the screenshots and
# the benchmarks, but never the launcher. MAIN names a source (relative to the
# folder) kept out of all of them: an executable's own main file.
# TEST_SUPPORT_DEPS are what the test support needs beyond the folder's
# library.
function(vantor_module folder)
  cmake_parse_arguments(ARG "" "MAIN" "DEPS;TEST_DEPS;TEST_SUPPORT_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources "")
  set(support_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(ARG_MAIN AND src STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_MAIN}")
      continue()
    elseif(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${src}")
    elseif(src MATCHES "(/|_)test_support\\.cpp$")
      list(APPEND support_sources "${src}")
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  set(lib vantor_${folder})
  if(lib_sources)
    add_library(${lib} STATIC ${lib_sources})
    target_include_directories(${lib} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${lib} INTERFACE ${ARG_DEPS})
  endif()

  set(tested ${lib})
  if(support_sources)
    set(support ${lib}_test_support)
    add_library(${support} STATIC ${support_sources})
    target_link_libraries(${support} PUBLIC ${lib} ${ARG_TEST_SUPPORT_DEPS})
    set(tested ${support})
  endif()

  if(test_sources)
    set(tests ${folder}_tests)
    add_executable(${tests} ${test_sources})
    target_link_libraries(${tests} PRIVATE ${tested} ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${tests}
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
