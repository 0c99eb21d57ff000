#include "core/storage/FTSQuery.h"

#include "core/text/Unicode.h"

namespace lh::FTSQuery {

std::optional<std::string> match(std::string_view text, bool prefix, bool anyTerm) {
  const std::vector<std::string> pieces = Unicode::alphanumericWords(Unicode::lowercased(text));
  if (pieces.empty()) return std::nullopt;
  std::string expression;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) expression += anyTerm ? " OR " : " ";
    // A piece holds letters, marks and numbers only, so no quote inside needs escaping.
    expression += '"';
    expression += pieces[i];
    expression += '"';
  }
  if (prefix && Unicode::characterCount(pieces.back()) >= 3) expression += '*';
  return expression;
}

}  // namespace lh::FTSQuery
