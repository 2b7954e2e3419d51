// Shared by the cross-reference reading tests: a resolver that loads uncompressed objects of a table
// straight from the file (the object manager does this in the library), and the reading of a whole
// chain into a table.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/PDF/File/XRefChain.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"

class TTestFileResolver : public IPdfObjectResolver {
 public:
  TTestFileResolver(TStream& stream, int64_t startPosition)
      : stream_(stream), startPosition_(startPosition) {}
  void SetTable(const TXRefEntries* table) { table_ = table; }

  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext, TObject*) override {
    if (!table_) return {};
    const TXRef* entry = table_->FindEntry(reference.ObjectID(), reference.GenerationID());
    if (!entry || entry->RefType() != xtUncompressed) return {};
    stream_.SetPosition(startPosition_ + entry->Offset());
    TPdfTokenizer tokenizer(&stream_, nullptr, nullptr, nullptr, this);
    bool valid = false;
    auto object = tokenizer.LoadCurrentIndirectObject(reference.ObjectID(), reference.GenerationID(), valid,
                                                      lcNormal, nullptr);
    if (!object) return {};
    loaded_.push_back(std::move(object));
    return TPdfObjectHandle::Borrow(loaded_.back().get());
  }

 private:
  TStream& stream_;
  int64_t startPosition_;
  const TXRefEntries* table_ = nullptr;
  std::vector<std::unique_ptr<TPdfBaseObject>> loaded_;
};

// The entries in use, one line each in the form "N/G: uncompressed; offset = O" or "N/G: compressed;
// stream = S, index = I": for every number and generation the newest version (an object whose
// generation an update raised is still there under its old generation).
inline std::vector<std::string> InUseEntryLines(const TXRefEntries& table) {
  std::vector<std::string> lines;
  table.ForEachEntry([&](const TXRef& current) {
    std::vector<int32_t> seen;
    for (const TXRef* entry = &current; entry; entry = entry->PrevVersion()) {
      if (std::find(seen.begin(), seen.end(), entry->GenerationID()) != seen.end()) continue;
      seen.push_back(entry->GenerationID());
      // A free entry of generation g deletes the object of generation g - 1.
      if (entry->RefType() == xtFree) seen.push_back(entry->GenerationID() - 1);
      const std::string head =
          std::to_string(entry->ObjectID()) + "/" + std::to_string(entry->GenerationID()) + ": ";
      if (entry->RefType() == xtUncompressed)
        lines.push_back(head + "uncompressed; offset = " + std::to_string(entry->Offset()));
      else if (entry->RefType() == xtCompressed)
        lines.push_back(head + "compressed; stream = " + std::to_string(entry->Offset()) +
                        ", index = " + std::to_string(entry->ObjectIndex()));
    }
  });
  return lines;
}

// A small PDF file written by hand: objects with their offsets, classic tables and trailers.
struct TMiniPdf {
  std::string Text = "%PDF-1.4\n";
  std::vector<std::pair<int32_t, int64_t>> Offsets;  // in the order written

  int64_t Object(int32_t number, const std::string& body, int32_t generation = 0) {
    const auto offset = int64_t(Text.size());
    Offsets.emplace_back(number, offset);
    Text += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
    return offset;
  }
  // "xref", one subsection from first over the given entries ("offset gen n" text made 20 bytes with
  // eol), "trailer", the dictionary, "startxref" and its value. Returns the table's offset.
  int64_t Table(int32_t first, const std::vector<std::pair<int64_t, char>>& entries,
                const std::string& trailer, const std::string& eol = "\r\n") {
    const auto start = int64_t(Text.size());
    Text += "xref\n" + std::to_string(first) + " " + std::to_string(entries.size()) + "\n";
    for (const auto& [offset, kind] : entries)
      Text += Line(offset, kind == 'f' ? 65535 : 0, kind) + eol;
    Text += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    return start;
  }
  static std::string Line(int64_t offset, int32_t generation, char kind) {
    char line[32];
    std::snprintf(line, sizeof line, "%010lld %05d %c", static_cast<long long>(offset), generation, kind);
    return line;
  }
  int64_t OffsetOf(int32_t number) const {
    for (auto it = Offsets.rbegin(); it != Offsets.rend(); ++it)
      if (it->first == number) return it->second;
    return -1;
  }
};
