/*
 * Connects the app shell's interfaces for memory pressure and library checks to the core library's
 * monitor, volume query and index check, translating the monitor's levels into the shell's own.
 */
#include "app/care/CareServices.h"

#include "core/care/LibraryMaintenance.h"
#include "core/care/VolumeInfo.h"
#include "core/storage/IndexDatabase.h"

namespace lh {

SystemMemoryPressure::SystemMemoryPressure() = default;

// Stops the monitor in the destructor's body, while it is still whole.
SystemMemoryPressure::~SystemMemoryPressure() { monitor_.stop(); }

// With no default case, a new monitor level would report nothing until it is mapped here.
void SystemMemoryPressure::start(std::function<void(MemoryLevel)> onChange) {
  monitor_.start([onChange = std::move(onChange)](MemoryPressureMonitor::Level level) {
    switch (level) {
      case MemoryPressureMonitor::Level::normal: onChange(MemoryLevel::normal); break;
      case MemoryPressureMonitor::Level::warning: onChange(MemoryLevel::warning); break;
      case MemoryPressureMonitor::Level::critical: onChange(MemoryLevel::critical); break;
    }
  });
}

std::optional<bool> SystemLibraryChecks::isLocalVolume(const std::string& folder) const {
  return VolumeInfo::isLocal(folder);
}

std::vector<std::string> SystemLibraryChecks::integrityCheck(const IndexDatabase& database) const {
  return LibraryMaintenance::integrityCheck(database);
}

}  // namespace lh
