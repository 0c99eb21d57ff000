# The core sources no fuzz target reaches. A fuzz build leaves them out: compiled with its
# sanitizers they would cost a third of that build and never run. Every other source, a new
# one included, is compiled and sanitized. A fuzz target that comes to call into one of these
# fails to link with an undefined reference: take the source off this list.
set(LH_FUZZ_UNREACHED_CORE_SOURCES
  assistant/ChatMessage.cpp
  assistant/ChatOptions.cpp
  assistant/ChatStore.cpp
  assistant/DocumentRetriever.cpp
  assistant/FieldGuideLead.cpp
  assistant/FieldGuideProcedure.cpp
  assistant/HighStakes.cpp
  assistant/LLMClient.cpp
  assistant/LlamaServerService.cpp
  assistant/LocalModel.cpp
  assistant/ModelProfile.cpp
  assistant/OpenAICompatibleClient.cpp
  assistant/PageRetriever.cpp
  assistant/Prompting.cpp
  assistant/ReferenceRetriever.cpp
  assistant/RetrievalCoordinator.cpp
  assistant/VideoRetriever.cpp
  care/ClockSanity.cpp
  care/LibraryMaintenance.cpp
  care/MemoryPressureMonitor.cpp
  care/ReadinessCheck.cpp
  care/ReadinessReport.cpp
  care/RosettaStatus.cpp
  care/VolumeInfo.cpp
  documents/LinkDownload.cpp
  documents/LocalVideoImport.cpp
  maps/MapRules.cpp
  maps/MapsService.cpp
  setup/ImportRoute.cpp
  setup/Scenario.cpp
  setup/SettingsRules.cpp
  setup/StarterPlan.cpp
  storage/AppSettings.cpp
  storage/Config.cpp
  storage/PhysicalMemory.cpp
  updates/ArrivingBytesHasher.cpp
  updates/CatalogueTrust.cpp
  updates/ChunkedBody.cpp
  updates/DownloadItem.cpp
  updates/DownloadManager.cpp
  updates/InstallJournal.cpp
  updates/ManifestDiff.cpp
  updates/MoveIntoPlace.cpp
  updates/RedirectPolicy.cpp
  updates/ResumableDownloader.cpp
  updates/SemanticVersion.cpp
  updates/UpdateService.cpp
  updates/UpdateSource.cpp
  updates/YouTubeDownloads.cpp
  videos/YouTubeService.cpp
)
list(TRANSFORM LH_FUZZ_UNREACHED_CORE_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/core/")
list(REMOVE_ITEM LH_CORE_SOURCES ${LH_FUZZ_UNREACHED_CORE_SOURCES})
