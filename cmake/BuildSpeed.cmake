# Build-time savings that change no behaviour: the test programs of a folder compile as a few
# combined units, so the headers every test includes (GoogleTest, Qt, JSON) are parsed once
# per batch instead of once per file. Each test still runs in its own process.
set(LH_UNITY_TESTS ON CACHE BOOL "Compile the test programs' files in combined batches")
if(LH_UNITY_TESTS AND LH_BUILD_TESTS)
  # Files whose file-local helpers share a name with another file's in the same folder build
  # on their own.
  set(lh_unity_alone
    app/documents/ImportHoardStateTest.cpp
    core/documents/LibraryImporterTest.cpp
    core/documents/PDFTextTest.cpp
    core/pages/RealSiteCaptureTest.cpp
    core/reference/OPDSParserTest.cpp
    core/setup/StarterPlanTest.cpp
    core/updates/ManifestTest.cpp
    core/updates/ManifestVerifierTest.cpp
    core/updates/nginx/UpdateServiceTest.cpp
    core/videos/YouTubeServiceTest.cpp
    core/videos/YtDlpProgressParserTest.cpp)
  list(TRANSFORM lh_unity_alone PREPEND "${CMAKE_SOURCE_DIR}/tests/")
  set_source_files_properties(${lh_unity_alone} DIRECTORY "${CMAKE_SOURCE_DIR}/tests"
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  get_property(lh_test_targets DIRECTORY "${CMAKE_SOURCE_DIR}/tests" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS lh_test_targets)
    if(target MATCHES "^test_")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endforeach()
endif()
