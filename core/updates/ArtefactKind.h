#pragma once
// The kinds of downloadable content in the update catalogue, stored in the index and sent as
// their raw texts.

#include <array>
#include <optional>
#include <string_view>

#include "core/storage/ClosedSet.h"

namespace lh {

enum class ArtefactKind { zim, videoPack, model, pagePack, documentPack, map, catalogue };

template <>
inline constexpr std::array<ArtefactKind, 7> allCases<ArtefactKind>{
    ArtefactKind::zim,       ArtefactKind::videoPack,    ArtefactKind::model,
    ArtefactKind::pagePack,  ArtefactKind::documentPack, ArtefactKind::map,
    ArtefactKind::catalogue,
};

constexpr std::string_view rawValue(ArtefactKind kind) {
  switch (kind) {
    case ArtefactKind::zim:
      return "zim";
    case ArtefactKind::videoPack:
      return "video-pack";
    case ArtefactKind::model:
      return "model";
    case ArtefactKind::pagePack:
      return "page-pack";
    case ArtefactKind::documentPack:
      return "document-pack";
    case ArtefactKind::map:
      return "map";
    case ArtefactKind::catalogue:
      return "catalogue";
  }
  return "";
}

// What the screens call content of this kind.
constexpr std::string_view title(ArtefactKind kind) {
  switch (kind) {
    case ArtefactKind::zim:
      return "Reference library";
    case ArtefactKind::videoPack:
      return "Video pack";
    case ArtefactKind::model:
      return "AI model";
    case ArtefactKind::pagePack:
      return "Page pack";
    case ArtefactKind::documentPack:
      return "Document pack";
    case ArtefactKind::map:
      return "Offline map";
    case ArtefactKind::catalogue:
      return "Catalogue";
  }
  return "";
}

// The kind whose raw text is `text`; any other text gives none.
constexpr std::optional<ArtefactKind> parseArtefactKind(std::string_view text) {
  return caseWithRawValue<ArtefactKind>(text);
}

}  // namespace lh
