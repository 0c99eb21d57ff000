#pragma once
// The two readings of a manifest's JSON form, for Manifest::decode. A catalogue of thousands of
// artefacts is read straight into its records, without building a JSON document first. It answers
// only for the plain case: one object per record, each key at most once, every value of its
// expected type (null only where a key is optional), publishedAt a valid date. For anything
// else it gives nothing, and the caller reads the text with the general decoder, which names
// the fault. What it does return equals what the general decoder returns for the same text
// (the catalogue fuzz target checks this). Not validated.

#include <optional>
#include <string_view>

#include "core/updates/Manifest.h"

namespace lh::ManifestReader {

// The quick reading, or nothing.
std::optional<Manifest> readPlain(std::string_view text);

// The general reading through a JSON document: every rule of the manifest's JSON form, with
// the last of repeated keys counting. Throws DecodingError naming the first fault and where.
// Not validated.
Manifest read(std::string_view text);

}  // namespace lh::ManifestReader
