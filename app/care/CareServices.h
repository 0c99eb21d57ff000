#pragma once
// The system checks the app shell asks for at start and when a library opens: memory pressure
// from the kernel (PSI, with MemAvailable as a fall-back) and the library volume's locality and
// index health.
#include <memory>

#include "app/shell/AppServices.h"
#include "core/care/MemoryPressureMonitor.h"

namespace lh {

class SystemMemoryPressure final : public MemoryPressureSource {
 public:
  SystemMemoryPressure();
  ~SystemMemoryPressure() override;
  void start(std::function<void(MemoryLevel)> onChange) override;

 private:
  MemoryPressureMonitor monitor_;
};

class SystemLibraryChecks final : public LibraryChecks {
 public:
  std::optional<bool> isLocalVolume(const std::string& folder) const override;
  std::vector<std::string> integrityCheck(const IndexDatabase& database) const override;
};

}  // namespace lh
