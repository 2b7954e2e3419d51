// What the copies of one source met, named once the source is copied: the pages and document parts that
// reach data its file lost (a walk of what the copies take, SourceWalk.h), what its reader mended to read
// it, and the features of PDF versions above the one the written file was chosen to be.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/PDF/Document/SourceWalk.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

class TPdfDocument;

class TSourceCheck {
 public:
  using TVersion = std::pair<int32_t, int32_t>;  // major, minor

  // input: the name the user gave the source.
  explicit TSourceCheck(std::string input) : input_(std::move(input)) {}

  // Starts the walk of the source, also of a source opened anew (what was found so far stays). With
  // featuresAbove, the features of the versions above it are looked for in what the walk reads.
  void StartWalk(TPdfDocument& source, std::optional<TVersion> featuresAbove);
  // Checks what copies take of the source's catalog (outline, form, named destinations, ...); the
  // description only withMetadata.
  void CheckDocumentParts(TPdfDocument& source, bool withMetadata);
  // Checks what the copy takes of the source's page (0-based), before it is copied. A page that could not
  // be read at all (a stand-in, named by the engine as such) is passed over.
  void CheckPage(TPdfDocument& source, int32_t page);
  // What the source's reader mended so far joins what the check has seen.
  void Note(TPdfDocument& source);
  // The source is copied again (listed again, SourceCheck keeps what its walk read): the damaged pages
  // named are those of this copy.
  void BeginCopy() { pages_.clear(); }

  // Whether a page or document part checked reaches data the file lost.
  bool FoundLoss() const { return !pages_.empty() || !parts_.empty(); }

  // The warnings, each naming the input, for a file written as the version given: one for each thing its
  // reader met or mended, one for its damaged pages, one for each damaged part, one for each feature of a
  // version above the one written.
  std::vector<std::string> Warnings(const TVersion& written) const;

 private:
  std::string input_;
  std::optional<TSourceWalk> walk_;
  TPdfRepairs repairs_;
  std::set<int32_t> pages_;
  std::vector<std::string> parts_;
  std::map<std::string, TVersion> features_;  // each with the highest version it came with
};

// The warnings of the check of a PDF file that is copied whole by another writer (the processor): the
// file opened as a join of this engine opens it (password: the one that opens it, empty for none), its
// document parts and the pages of pageRange checked, named after input. Empty when the file cannot be
// opened or authenticated here: the writer's own reading then decides. damaged (may be null) tells whether
// the reader here, once it opened the file, had to mend it, could not read all it checked, or found data
// the file lost (a stream's data that turn bad in a file read without mending).
std::vector<std::string> PdfInputCheckWarnings(const std::string& fileName, const std::string& password,
                                               const std::string& pageRange, const std::string& input,
                                               bool* damaged = nullptr);
