// The ordered list of input documents of one join or split run. The list owns its items; copying
// always makes new items, so a worker's private copy never shares anything with the shell's list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Object.h"

class TDocumentItem : public TObject {
 public:
  void Assign(const TDocumentItem& source);

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  bool Checked() const { return FChecked; }
  void SetChecked(bool value) { FChecked = value; }
  int32_t PageCount() const { return FPageCount; }
  void SetPageCount(int32_t value) { FPageCount = value; }
  // Range text of the page-range syntax; empty means all pages.
  const std::string& PageRange() const { return FPageRange; }
  void SetPageRange(const std::string& value) { FPageRange = value; }
  // The file-name part with every "&" doubled, so a label shows the ampersand instead of an accelerator.
  std::string Displayname() const;

 private:
  std::string FFileName;
  bool FChecked = false;
  int32_t FPageCount = 0;
  std::string FPageRange;
};

class TDocumentList : public TObject {
 public:
  TDocumentList() = default;
  TDocumentList(const TDocumentList&) = delete;
  TDocumentList& operator=(const TDocumentList&) = delete;

  void Clear() { FDocumentList.clear(); }
  // Replaces the items with new copies of the source's items, in order.
  void Assign(const TDocumentList& source);
  TDocumentItem& Add(const std::string& fileName);
  TDocumentItem& Add(const std::string& fileName, const std::string& pageRange, int32_t pageCount,
                     bool checked);
  int32_t Count() const { return int32_t(FDocumentList.size()); }
  // The item at the 0-based index; outside 0 .. Count-1 raises "Argument außerhalb des Bereichs".
  TDocumentItem& Items(int32_t index) const;
  TDocumentItem& operator[](int32_t index) const { return Items(index); }

 private:
  std::vector<std::unique_ptr<TDocumentItem>> FDocumentList;
};

// What a join made of one item of its list: how many pages (or pictures) the document offered, -1 when
// it was not read; the page range that applied to them; how many pages the join took of it; and whether
// it failed (its error was reported).
struct TMergeItemOutcome {
  int32_t Available = -1;
  std::string PageRange;
  int32_t Taken = 0;
  bool Failed = false;
  bool operator==(const TMergeItemOutcome&) const = default;
};

inline constexpr const char* kArgumentOutOfRange = "Argument außerhalb des Bereichs";
