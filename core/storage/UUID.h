#pragma once
// Identities of records made by this app (conversations, messages): random version-4 UUIDs in
// the upper-case hyphenated text form, "6F1D3C2A-0B4E-4C8A-9D7E-2F5A1B3C4D5E".

#include <string>

namespace lh {

// A new random UUID text. Safe from any thread.
std::string newUUIDString();

}  // namespace lh
