# Build-time savings that change no behaviour: the test programs of a folder compile as a few
# combined units, so the headers every test includes (GoogleTest, Qt, JSON) are parsed once
# per batch instead of once per file. Each test still runs in its own process.
set(LH_UNITY_TESTS ON CACHE BOOL "Compile the test programs' files in combined batches")
if(LH_UNITY_TESTS AND LH_BUILD_TESTS)
  get_property(lh_test_targets DIRECTORY "${CMAKE_SOURCE_DIR}/tests" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS lh_test_targets)
    if(target MATCHES "^test_")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endforeach()
endif()
