#pragma once
// Answers one question with at most a handful of numbered passages from the whole library.
//
// `retrieve` runs every retriever at the same time, puts each one's scores on one scale and
// merges the lists under fixed limits: slots reserved for the field guide, a cap per source item
// (one book, page, video or document) and per retriever, a number of passages and a character
// budget for the prompt. The labels it gives (1…n) are the citation numbers of the answer.
// It also owns what a question's search terms are, which the retrievers, prompt building and the
// field-guide lead share.
//
// The app model builds one coordinator per opened library (`standard`) and hands it to the chat;
// the chat, global search, the scenario checks and the readiness drill all call `retrieve`, at
// the same time if they like: the coordinator keeps no state between calls.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/assistant/Retriever.h"
#include "core/reference/ReferenceLibraryService.h"
#include "core/storage/ZimBook.h"

namespace lh {

class DocumentService;
class PageService;
class VideoLibraryService;

struct RetrievalCoordinator {
  // When a field-guide passage clearly is the procedure the user asked about (see
  // `fieldGuideLead`).
  struct FieldGuideLeadPolicy {
    // Also match the question against the passage's title and keywords, and rank by that topic
    // match first.
    bool topic = true;
    // Fewest topic matches the best passage needs.
    int minTopic = 1;
    // Fewest matched terms the best passage needs (capped at the number of question terms).
    int minMatched = 3;
    // Fewest matched terms as a share of the question's terms.
    double minCoverage = 0.6;
    // How many more matched terms the best passage needs than a runner-up with the same topic
    // match.
    int margin = 2;
    // Consider only the best-placed field-guide passage.
    bool firstOnly = false;
    // Let terms match by their light stem.
    bool stem = true;

    // The policy the chat uses after every retrieval: the values above.
    static const FieldGuideLeadPolicy standard;

    bool operator==(const FieldGuideLeadPolicy&) const = default;
  };

  // The installed reference books, read again for every question.
  using Catalogue = std::function<std::vector<ZimBook>()>;

  // The retrievers, in the order their lists are merged.
  std::vector<std::shared_ptr<const Retriever>> retrievers;
  // The `limit` passed to every retriever.
  int limitPerRetriever = 6;
  // Most passages returned.
  std::size_t finalLimit = 8;
  // Most characters of passage text in total; the first passage is always admitted.
  std::size_t maxPromptChars = 6000;
  // Passages a retriever may place before all others.
  std::map<std::string, std::size_t, std::less<>> reservedSlots = {{"fieldguide", 3}};
  // Most passages from one source item (SourceRef::originKey).
  std::size_t maxPassagesPerOrigin = 2;
  // Most passages from one retriever; no entry means no limit.
  std::map<std::string, std::size_t, std::less<>> maxPassagesPerRetriever = {{"documents", 1}};

  // The coordinator of an opened library: the field guide ("fieldguide": the catalogue's books
  // whose artefact id begins "zim-fieldguide", every term probed, cut by `fieldGuideStyle`; the
  // app passes procedure(3700, 4800)) and all reference books ("reference": text windows of 900
  // characters), both on `reference`, with the other fields at their standard values. Book roles
  // come from the catalogue (encyclopaedic for a book without one). The retrievers of documents,
  // saved pages and videos follow these two, in that order: the imported documents
  // ("documents") when `documents` is given, saved pages ("pages") when `pages` is, then the
  // video transcripts ("videos") when `videos` is.
  static RetrievalCoordinator standard(std::shared_ptr<ReferenceLibraryService> reference,
                                       Catalogue catalogue, PassageStyle fieldGuideStyle,
                                       std::shared_ptr<const PageService> pages = {},
                                       std::shared_ptr<VideoLibraryService> videos = nullptr,
                                       std::shared_ptr<const DocumentService> documents = nullptr);

  // The search terms of a text: lower-cased, cut at every character that is not a letter, mark or
  // digit, keeping in order every piece of more than one character that is not a stop word.
  // Repeated terms stay repeated ("Burns: burns, BURNS!" gives burns three times).
  static std::vector<std::string> terms(std::string_view text);
  // Whether the text has any search term; false for small talk ("how do i do it?", "thanks").
  static bool hasSearchTerms(std::string_view text);

  // At most `finalLimit` passages for the question, labelled 1…n in the order of admission.
  // A question without search terms gives nothing and asks no retriever. A retriever that
  // fails counts as one that found nothing; this never fails. Requesting `stop` cancels the
  // retrievers, and whatever they gathered is still merged.
  std::vector<RetrievedPassage> retrieve(std::string_view question,
                                         std::stop_token stop = {}) const;

  // Merges one list per retriever (in retriever order) as `retrieve` does:
  // 1. each list is normalised on its own to 0.5…1.0 (every score 1.0 when all are equal) and
  //    sorted by it, best first; a passage whose score is not a finite number is dropped first;
  // 2. reserved pass: each list's first passages up to its retriever's reserved slots, within
  //    the retriever cap and the budget (not the origin cap);
  // 3. main pass: all lists joined and sorted by normalised score, each passage admitted within
  //    the origin cap, the retriever cap and the budget;
  // a passage key is considered once, and nothing past `finalLimit` is admitted.
  std::vector<RetrievedPassage> merge(std::vector<std::vector<RetrievedPassage>> lists) const;

  // The field-guide passage to show above the answer, or none. Among the "fieldguide" passages
  // of the merged list, ranked by topic matches (the question's terms found in the title and
  // "Also:" keywords), then matched terms (distinct terms found in text or topic), then label:
  // the best is the lead when it has at least `minTopic` topic matches, at least
  // min(`minMatched`, terms) matched terms and at least `minCoverage` of the terms, and beats
  // a runner-up with as many topic matches by at least `margin` terms. In topic mode terms are
  // counted once however often the question repeats them. Pure; every doubt ends with no lead.
  static std::optional<RetrievedPassage> fieldGuideLead(
      const std::vector<RetrievedPassage>& passages, std::string_view question,
      const FieldGuideLeadPolicy& policy = FieldGuideLeadPolicy::standard);
};

}  // namespace lh
