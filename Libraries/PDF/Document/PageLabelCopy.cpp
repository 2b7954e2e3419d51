/*
 * Collects the labels of a target document's pages as they are added and writes them as one
 * /PageLabels number tree. Begin takes in the pages the target already has, AddPage or Add follows
 * for each further page in ascending target order, since ranges are only appended and /Nums must
 * be sorted, and WriteTo stores the result. Pages without a label count as plain numbers by their
 * place in the target.
 */
#include "Libraries/PDF/Document/PageLabelCopy.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/PdfDocument.h"

namespace {

// The label a reader shows for a page of a document without labels: its number.
TPageLabelParts PageNumberLabel(int32_t page) {
  return {"D", "", int64_t(page) + 1};
}

}  // namespace

void TPageLabelCopy::Begin(TPdfDocument& target) {
  ranges_.clear();
  nextPage_ = 0;
  labelled_ = false;
  const int32_t count = target.PageCount();
  for (int32_t page = 0; page < count; ++page)
    AddPage(target, page, page);
}

void TPageLabelCopy::AddPage(TPdfDocument& source, int32_t sourcePage, int32_t targetPage) {
  const std::optional<TPageLabelParts> parts = source.Catalog().PageLabels().GetLabelParts(sourcePage);
  if (parts) labelled_ = true;
  Add(parts.value_or(PageNumberLabel(targetPage)), targetPage);
}

void TPageLabelCopy::Add(const TPageLabelParts& parts, int32_t targetPage) {
  // Without this range, skipped pages would continue the previous one: with nextPage_ 3 and
  // targetPage 5, pages 3 and 4 get labels 4 and 5.
  if (targetPage > nextPage_) AddRange(PageNumberLabel(nextPage_), nextPage_);
  AddRange(parts, targetPage);
  nextPage_ = std::max(nextPage_, targetPage + 1);
}

void TPageLabelCopy::AddRange(const TPageLabelParts& parts, int32_t targetPage) {
  // A page that goes on numbering the range before it needs no range of its own.
  if (!ranges_.empty()) {
    const TRange& last = ranges_.back();
    // A range starting at page 4 with number 1 already gives page 6 number 3.
    if (last.Parts.Style == parts.Style && last.Parts.Prefix == parts.Prefix &&
        last.Parts.Number + (int64_t(targetPage) - last.FirstPage) == parts.Number)
      return;
  }
  ranges_.push_back({targetPage, parts});
}

void TPageLabelCopy::WriteTo(TPdfDocument& target) {
  // When no page added had a label of its own, the catalog stays untouched.
  if (!labelled_) return;
  if (target.PageCount() > nextPage_) Add(PageNumberLabel(nextPage_), nextPage_);
  auto nums = std::make_unique<TPdfArray>();
  nums->Reserve(int32_t(ranges_.size() * 2));
  for (const TRange& range : ranges_) {
    auto label = std::make_unique<TPdfDictionary>();
    if (!range.Parts.Style.empty()) label->AddName("S", range.Parts.Style);
    if (!range.Parts.Prefix.empty()) label->AddUnicodeString("P", range.Parts.Prefix);
    // Only a damaged source numbers beyond what /St can hold.
    const int64_t start = std::clamp<int64_t>(range.Parts.Number, std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max());
    // A range without /St starts at 1.
    if (start != 1) label->AddInteger("St", int32_t(start));
    nums->AddInteger(range.FirstPage);
    nums->Add(std::move(label));
  }
  auto tree = std::make_unique<TPdfDictionary>();
  tree->Add("Nums", std::move(nums));
  TPdfCatalog& catalog = target.Catalog();
  TPdfDictionary* stored = catalog.Add("PageLabels", std::move(tree));
  catalog.PageLabels().Initialize(stored);
  catalog.SetModified(true);
}
