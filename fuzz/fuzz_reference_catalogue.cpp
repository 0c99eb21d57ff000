// Feeds arbitrary bytes as the library's reference catalogue file. Reading never throws and
// never crashes: a catalogue is read whole or not at all, and every lookup of what was read
// finds an entry with the id it asked for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/updates/Catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto catalogue = lh::Catalogue::decode(text);
  if (!catalogue) return 0;
  for (const auto& entry : catalogue->entries) {
    const auto found = catalogue->entry(entry.artefactId);
    if (!found || found->artefactId != entry.artefactId) {
      std::fprintf(stderr, "lookup lost an entry\n");
      std::abort();
    }
    (void)entry.bookRole();
  }
  return 0;
}
