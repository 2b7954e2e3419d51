// What the conformance checker found in a document, and what a PDF/A-1 save made of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One finding of the checker: the rule (an error code of PdfConformance.h), where it was met and what it
// concerns.
struct TConformanceFinding {
  TConformanceFinding() = default;
  TConformanceFinding(int32_t code, int32_t page, std::string subject, bool fixed, std::string reason = {})
      : Code(code), Page(page), Subject(std::move(subject)), Fixed(fixed), Reason(std::move(reason)) {}

  int32_t Code = 0;
  int32_t Page = -1;    // 0-based index of the page; -1 for the document as a whole
  std::string Subject;  // the font, file, field, action or annotation kind the finding names; may be empty
  bool Fixed = false;   // repaired (what was in the way was changed or removed); False: the rule is not met
  int32_t Object = -1;  // the object number of what it names, where that is one object (an embedded file)
  std::string Reason;   // why a repair could not be made; may be empty
  bool operator==(const TConformanceFinding&) const = default;
};

// Whether a finding stands that was not repaired.
inline bool AnyUnmet(const std::vector<TConformanceFinding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const TConformanceFinding& f) { return !f.Fixed; });
}

// The output intent an input of a join brought for the pages it gave the document (FirstPage on, as
// many as PageCount): its profile (shared by every input of the same one) and its condition. A PDF/A-1
// save keeps it for content in its device family when every page that paints in that family came with
// this very profile.
struct TPdfAIntentSource {
  int32_t FirstPage = 0;
  int32_t PageCount = 0;
  std::shared_ptr<const std::vector<uint8_t>> Profile;
  std::string Condition;
};

// How the last PDF/A-1 save of a document went: whether the written file states its conformance, and
// every finding of the checker on the way (what was removed, and what kept the file from conforming).
struct TPdfASaveReport {
  bool Asked = false;    // the save was asked for PDF/A-1
  bool Claimed = false;  // the written file carries the PDF/A identification
  std::vector<TConformanceFinding> Findings;
};
