/*
 * Fills, copies and reads a list whose items each live in their own allocation. A reference from
 * Add or Items thus survives further calls of Add, which may move the pointers but not the items,
 * and ends with Clear, Assign or the list itself.
 */
#include "Libraries/PDF/Engine/DocumentList.h"

#include "Common/Exceptions.h"

void TDocumentItem::Assign(const TDocumentItem& source) {
  FFileName = source.FFileName;
  FChecked = source.FChecked;
  FPageRange = source.FPageRange;
  FPageCount = source.FPageCount;
}

std::string TDocumentItem::Displayname() const {
  const size_t slash = FFileName.find_last_of('/');
  // The substring is taken of a view, so name keeps pointing into FFileName; a substring of the
  // string itself would be a temporary gone after this statement.
  const std::string_view name = slash == std::string::npos ? std::string_view(FFileName)
                                                           : std::string_view(FFileName).substr(slash + 1);
  std::string result;
  result.reserve(name.size());
  for (const char c : name) {
    result += c;
    if (c == '&') result += '&';
  }
  return result;
}

void TDocumentList::Assign(const TDocumentList& source) {
  // Without this test Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  FDocumentList.reserve(source.FDocumentList.size());
  for (const auto& item : source.FDocumentList) {
    auto copy = std::make_unique<TDocumentItem>();
    copy->Assign(*item);
    FDocumentList.push_back(std::move(copy));
  }
}

TDocumentItem& TDocumentList::Add(const std::string& fileName) {
  return Add(fileName, std::string(), 0, false);
}

TDocumentItem& TDocumentList::Add(const std::string& fileName, const std::string& pageRange,
                                  int32_t pageCount, bool checked) {
  auto item = std::make_unique<TDocumentItem>();
  item->SetFileName(fileName);
  item->SetPageRange(pageRange);
  item->SetPageCount(pageCount);
  item->SetChecked(checked);
  FDocumentList.push_back(std::move(item));
  return *FDocumentList.back();
}

TDocumentItem& TDocumentList::Items(int32_t index) const {
  // Negative values are refused before the conversion to size_t, which would turn them into huge
  // indexes.
  if (index < 0 || index >= Count()) throw Exception(kArgumentOutOfRange);
  return *FDocumentList[size_t(index)];
}
