// The object manager on small files built in memory: the table operations, new documents, opening
// (header, junk, version, linearization, encryption), lazy loading with its load contexts, objects the
// table lacks or places wrongly, reference loops, and the shared lock under two threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/TestSupport.h"

namespace {

using ::testing::HasSubstr;

// One cross-reference entry as the fixture writes it, when it is not simply "the object's offset".
struct TEntrySpec {
  enum TKind { kFree, kOffset, kCompressed } Kind = kOffset;
  int64_t Value = 0;  // offset, or the object stream's number
  int32_t Index = 0;  // index in the object stream
};

// A PDF file built from object bodies, with its cross-reference table (or stream) computed, so a test
// states only what it is about.
struct TPdfFixture {
  std::string Junk;
  std::string Header = "%PDF-1.7\n";
  std::vector<std::pair<int32_t, std::string>> Objects;  // in file order
  std::map<int32_t, TEntrySpec> Entries;                 // entries that differ from the plain offset
  int32_t XRefSize = -1;                                 // -1: one past the highest number
  std::string TrailerExtra = "/Root 1 0 R";
  bool XRefStream = false;
  bool AbsoluteOffsets = false;

  TPdfFixture& Add(int32_t number, std::string body) {
    Objects.emplace_back(number, std::move(body));
    return *this;
  }

  std::string Build() const {
    std::string out = Junk + Header;
    const int64_t base = AbsoluteOffsets ? 0 : int64_t(Junk.size());
    std::map<int32_t, int64_t> offsets;
    int32_t highest = 0;
    for (const auto& [number, body] : Objects) {
      offsets[number] = int64_t(out.size()) - base;
      out += IntToStr(number) + " 0 obj\n" + body + "\nendobj\n";
      highest = std::max(highest, number);
    }
    for (const auto& [number, spec] : Entries)
      highest = std::max(highest, number);
    const int32_t size = XRefSize >= 0 ? XRefSize : highest + 1;
    const int64_t xrefPosition = int64_t(out.size()) - base;
    auto entry = [&](int32_t number) {
      TEntrySpec spec;
      if (auto it = Entries.find(number); it != Entries.end()) {
        spec = it->second;
      } else if (auto at = offsets.find(number); at != offsets.end()) {
        spec.Value = at->second;
      } else {
        spec.Kind = TEntrySpec::kFree;
      }
      return spec;
    };
    if (!XRefStream) {
      out += "xref\n0 " + IntToStr(size) + "\n";
      for (int32_t number = 0; number < size; ++number) {
        const TEntrySpec spec = entry(number);
        char line[32];
        if (number == 0)
          snprintf(line, sizeof line, "0000000000 65535 f \n");
        else if (spec.Kind == TEntrySpec::kFree)
          snprintf(line, sizeof line, "0000000000 00000 f \n");
        else
          snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(spec.Value));
        out += line;
      }
      out += "trailer\n<< /Size " + IntToStr(size) + " " + TrailerExtra + " >>\n";
    } else {
      // Rows of /W [1 4 2]; the stream itself is the object numbered size.
      std::string rows;
      auto row = [&](int type, int64_t field2, int32_t field3) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
          rows += char((field2 >> shift) & 0xFF);
        rows += char((field3 >> 8) & 0xFF);
        rows += char(field3 & 0xFF);
      };
      for (int32_t number = 0; number <= size; ++number) {
        const TEntrySpec spec =
            number == size ? TEntrySpec{TEntrySpec::kOffset, xrefPosition} : entry(number);
        if (number == 0 || spec.Kind == TEntrySpec::kFree)
          row(0, 0, number == 0 ? 65535 : 0);
        else if (spec.Kind == TEntrySpec::kCompressed)
          row(2, spec.Value, spec.Index);
        else
          row(1, spec.Value, 0);
      }
      out += IntToStr(size) + " 0 obj\n<< /Type /XRef /Size " + IntToStr(size + 1) + " /W [1 4 2] /Length " +
             IntToStr(int64_t(rows.size())) + " " + TrailerExtra + " >>\nstream\n" + rows +
             "\nendstream\nendobj\n";
    }
    out += "startxref\n" + IntToStr(xrefPosition) + "\n%%EOF\n";
    return out;
  }
};

// The body of an uncompressed object stream holding the objects.
std::string ObjectStreamBody(const std::vector<std::pair<int32_t, std::string>>& objects) {
  std::string header;
  std::string data;
  for (const auto& [number, body] : objects) {
    header += IntToStr(number) + " " + IntToStr(int64_t(data.size())) + " ";
    data += body + "\n";
  }
  return "<< /Type /ObjStm /N " + IntToStr(int64_t(objects.size())) + " /First " +
         IntToStr(int64_t(header.size())) + " /Length " + IntToStr(int64_t(header.size() + data.size())) +
         " >>\nstream\n" + header + data + "\nendstream";
}

// The usual first objects: catalog 1, page tree 2 with one page 3.
TPdfFixture MinimalFixture() {
  TPdfFixture fixture;
  fixture.Add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  return fixture;
}

class ObjectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = CreatePdfObjectManager();
    impl_ = dynamic_cast<TPdfObjectManagerImpl*>(manager_.get());
    manager_->OnRepair = [this](TObject*, bool isRepaired) { repairs_.push_back(isRepaired); };
  }

  bool Open(const std::string& bytes) {
    return manager_->OpenDocument(std::make_unique<TMemoryStream>(bytes), {}, &passwords_);
  }

  // The entry's object without loading it.
  TPdfBaseObject* Cached(int32_t number) {
    const TXRef* entry = impl_->Entries().FindCurrentEntryByObjectID(number);
    return entry ? entry->DirectObject() : nullptr;
  }

  TPdfObjectHandle Resolve(int32_t number, TLoadContext context = lcNormal) {
    TPdfReference reference(number, 0, manager_.get());
    return reference.Resolve(context);
  }

  std::unique_ptr<TPdfObjectManager> manager_;
  TPdfObjectManagerImpl* impl_ = nullptr;
  TPasswordHandler passwords_;
  std::vector<bool> repairs_;
};

// ---- A manager without a file ----

TEST_F(ObjectManagerTest, NewManagerIsClosedAndCloseSetsVersion11) {
  int32_t major = 0;
  int32_t minor = 0;
  manager_->GetPdfVersion(major, minor);
  EXPECT_EQ(major * 10 + minor, 13);
  EXPECT_FALSE(manager_->IsOpen());
  EXPECT_EQ(manager_->UpdateCount(), 0);
  EXPECT_EQ(manager_->LinearizedPageCount(), -1);
  EXPECT_THROW(manager_->GetUpdate(0), EArgumentOutOfRangeException);
  manager_->CloseDocument();
  manager_->GetPdfVersion(major, minor);
  EXPECT_EQ(major * 10 + minor, 11);
}

TEST_F(ObjectManagerTest, NewDocumentHasCatalogWithEmptyPageTree) {
  manager_->NewDocument();
  EXPECT_TRUE(manager_->IsOpen());
  EXPECT_FALSE(manager_->IsModified());
  std::string type;
  ASSERT_TRUE(manager_->GetRootObject()->LookupName("Type", type));
  EXPECT_EQ(type, "Catalog");
  auto* pages = dynamic_cast<TPdfDictionary*>(manager_->GetPageTreeRoot());
  ASSERT_NE(pages, nullptr);
  TPdfArray* kids = nullptr;
  ASSERT_TRUE(pages->LookupArray("Kids", kids));
  EXPECT_EQ(kids->Count(), 0);
  // The catalog in the table is the same as the working copy, reached through the root reference.
  auto* root = dynamic_cast<TPdfDictionary*>(manager_->GetRootReference()->AsObject());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->LookupAndResolve("Pages"), pages);
  // One trailer, the one being built; revision numbers count from it.
  EXPECT_EQ(manager_->UpdateCount(), 1);
  EXPECT_EQ(manager_->GetUpdate(0), manager_->GetUpdate(manager_->UpdateCount() - 1));
  EXPECT_EQ(manager_->GetDocumentRevision(nullptr), 0);
  EXPECT_EQ(manager_->GetDocumentRevision(pages), 1);

  const std::vector<uint8_t> first = manager_->GetFileID();
  EXPECT_EQ(first.size(), 16u);
  manager_->CreateNewFileID();
  EXPECT_EQ(manager_->GetFileID().size(), 16u);
  EXPECT_NE(manager_->GetFileID(), first);
}

TEST_F(ObjectManagerTest, NewFdfDocumentPointsToItsFdfDictionary) {
  manager_->NewFDFDocument();
  int32_t major = 0;
  int32_t minor = 0;
  manager_->GetPdfVersion(major, minor);
  EXPECT_EQ(major * 10 + minor, 12);
  EXPECT_TRUE(manager_->IsModified());
  TPdfDictionary* fdf = nullptr;
  EXPECT_TRUE(manager_->GetRootObject()->LookupDictionary("FDF", fdf));
  EXPECT_TRUE(manager_->GetRootObject()->ContainsKey("M"));
  EXPECT_EQ(manager_->GetPageTreeRoot(), fdf);
}

TEST_F(ObjectManagerTest, TableOperationsKeepNumbersAndRefuseOwnedObjects) {
  manager_->NewDocument();
  TXRefEntries& table = impl_->Entries();
  const int64_t size = table.GetTrailerSize();

  // An object that belongs to a container cannot become an indirect object as well.
  TPdfArray array;
  array.AddInteger(1);
  EXPECT_THROW(manager_->AddObjectRef(std::unique_ptr<TPdfBaseObject>(array.Items(0))), EAssertionFailed);
  EXPECT_EQ(table.GetTrailerSize(), size);
  EXPECT_EQ(array.Count(), 1);  // still the array's, and freed once, with it

  std::unique_ptr<TPdfReference> reference = manager_->AddObjectRef(TPdfNumber::CreateAsInteger(5));
  const int32_t number = reference->ObjectID();
  TPdfBaseObject* held = manager_->GetObjectByID(number, 0);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->Modified());

  // Replacing an object no entry holds changes nothing; the held one is replaced under its number.
  TPdfNumber stranger;
  manager_->ReplaceDirectObject(&stranger, TPdfNumber::CreateAsInteger(6));
  EXPECT_EQ(static_cast<TPdfNumber*>(manager_->GetObjectByID(number, 0))->AsInteger(), 5);
  manager_->ReplaceDirectObject(held, TPdfNumber::CreateAsInteger(7));
  TPdfBaseObject* replacement = manager_->GetObjectByID(number, 0);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(static_cast<TPdfNumber*>(replacement)->AsInteger(), 7);
  EXPECT_EQ(replacement->ObjectID(), number);
  TPdfReference copy;
  manager_->GetReferenceForIndirectObject(*replacement, copy);
  EXPECT_EQ(copy.ObjectID(), number);

  manager_->RemoveIndirectObject(*reference);
  EXPECT_EQ(manager_->GetObjectByID(number, 0), nullptr);
  EXPECT_EQ(table.FindCurrentEntryByObjectID(number)->RefType(), xtFree);
}

TEST_F(ObjectManagerTest, WithdrawnOperationsFailAndMissingFileNameKeepsSource) {
  manager_->NewDocument();
  EXPECT_THROW(manager_->FindObjectByReference(manager_->GetRootObject()), EAssertionFailed);
  EXPECT_THROW(manager_->ComputeHashForByteRanges({}, "1.2.3"), EAssertionFailed);
  EXPECT_EQ(manager_->ComputeObjectDigest(htSHA1, tmIdentity, nullptr, lcNormal), "");

  TScratchDir dir;
  WriteBytes(dir / "a.pdf", MinimalFixture().Build());
  manager_->SetFileName((dir / "a.pdf").string());
  TCustomProtocolHandler* source = impl_->Source();
  ASSERT_NE(source, nullptr);
  EXPECT_THROW(manager_->SetFileName((dir / "missing.pdf").string()), EAssertionFailed);
  EXPECT_EQ(impl_->Source(), source);
}

TEST_F(ObjectManagerTest, SetCatalogAndDocumentInfoReachTheTable) {
  manager_->NewDocument();
  TPdfDictionary info;
  info.AddString("Title", "Bericht");
  manager_->SetDocumentInfo(info);
  std::string title;
  ASSERT_TRUE(manager_->GetInfoObject(false)->LookupString("Title", title));
  EXPECT_EQ(title, "Bericht");

  TPdfDictionary catalog;
  catalog.AddName("Type", "Catalog");
  catalog.Add("Pages", manager_->AddObjectRef(std::make_unique<TPdfDictionary>()));
  const int32_t pages = catalog.LookupAndResolve("Pages")->ObjectID();
  manager_->SetCatalog(catalog);
  EXPECT_EQ(manager_->GetPagesReference()->ObjectID(), pages);
  auto* root = dynamic_cast<TPdfDictionary*>(manager_->GetRootReference()->AsObject());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->Modified());
  TPdfReference* rootPages = nullptr;
  ASSERT_TRUE(root->LookupReference("Pages", rootPages));
  EXPECT_EQ(rootPages->ObjectID(), pages);
}

// ---- Opening ----

TEST_F(ObjectManagerTest, OpeningReadsTheChainButNotTheObjects) {
  TPdfFixture fixture = MinimalFixture();
  for (int32_t n = 4; n < 200; ++n)
    fixture.Add(n, "<< /Index " + IntToStr(n) + " >>");
  ASSERT_TRUE(Open(fixture.Build()));
  EXPECT_TRUE(manager_->IsOpen());
  EXPECT_FALSE(manager_->IsRepaired());
  EXPECT_EQ(manager_->UpdateCount(), 2);
  int loaded = 0;
  impl_->Entries().ForEachEntry([&](const TXRef& entry) { loaded += entry.DirectObject() != nullptr; });
  // The catalog and the page-tree root are what the open needs; nothing else is parsed.
  EXPECT_LE(loaded, 2);
  EXPECT_EQ(Cached(150), nullptr);

  TPdfBaseObject* first = manager_->GetObjectByID(150, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Cached(150), first);
  EXPECT_EQ(manager_->GetObjectByID(150, 0), first);  // parsed once
  EXPECT_EQ(Resolve(150).Get(), first);
}

TEST_F(ObjectManagerTest, LoadContextsDecideWhatIsKept) {
  TPdfFixture fixture = MinimalFixture();
  fixture.Add(4, "<< /Value 4 >>").Add(5, "<< /Length 3 >>\nstream\nabc\nendstream");
  ASSERT_TRUE(Open(fixture.Build()));

  // A temporary object is the caller's and leaves the entry alone.
  TPdfObjectHandle temp = Resolve(4, lcTempObject);
  ASSERT_TRUE(temp);
  EXPECT_TRUE(temp.IsOwned());
  EXPECT_EQ(Cached(4), nullptr);

  TPdfBaseObject* normal = Resolve(4).Get();
  ASSERT_NE(normal, nullptr);
  EXPECT_NE(normal, temp.Get());
  TPdfObjectHandle reloaded = Resolve(4, lcForceReLoad);
  EXPECT_FALSE(reloaded.IsOwned());
  EXPECT_NE(reloaded.Get(), normal);
  EXPECT_EQ(Cached(4), reloaded.Get());

  // Only the dictionary of a stream, and nothing kept.
  TPdfObjectHandle dictionary = Resolve(5, lcStreamDictionary);
  ASSERT_TRUE(dictionary);
  EXPECT_TRUE(dictionary.IsOwned());
  EXPECT_EQ(dictionary->ObjectType(), otDictionary);
  EXPECT_EQ(Cached(5), nullptr);
  auto* stream = dynamic_cast<TPdfStream*>(Resolve(5).Get());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->DecodedStreamAsString(), "abc");

  // The digest object is kept apart from the normal one.
  TPdfObjectHandle digest = Resolve(4, lcObjectDigest);
  ASSERT_TRUE(digest);
  EXPECT_NE(digest.Get(), Cached(4));
}

TEST_F(ObjectManagerTest, HeaderJunkAndVersion) {
  struct TCase {
    const char* Name;
    std::string Junk;
    std::string Header;
    bool Absolute;
    int64_t StartPosition;
    int32_t Version;
  };
  const TCase cases[] = {
      {"plain", "", "%PDF-1.7\n", false, 0, 17},
      {"junk before the header shifts every offset", std::string(300, 'x') + "\n", "%PDF-1.4\n", false, 301,
       14},
      {"a header past 1024 bytes is no header of the file", std::string(2000, 'x') + "\n", "%PDF-1.6\n", true,
       0, 16},
      {"both numbers 0", "", "%PDF-0.0\n", false, 0, 13},
      {"the digits after the signature, wherever they are", "", "%PDF-x.y 1 5\n", false, 0, 15},
      {"FDF", "", "%FDF-1.2\n", false, 0, 12},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPdfFixture fixture = MinimalFixture();
    fixture.Junk = c.Junk;
    fixture.Header = c.Header;
    fixture.AbsoluteOffsets = c.Absolute;
    ASSERT_TRUE(Open(fixture.Build()));
    EXPECT_EQ(impl_->StartPosition(), c.StartPosition);
    int32_t major = 0;
    int32_t minor = 0;
    manager_->GetPdfVersion(major, minor);
    EXPECT_EQ(major * 10 + minor, c.Version);
    EXPECT_NE(dynamic_cast<TPdfDictionary*>(manager_->GetObjectByID(3, 0)), nullptr);
    EXPECT_FALSE(manager_->IsRepaired());
  }
}

TEST_F(ObjectManagerTest, TinyFileReportsDamageFirstAndFailsClearly) {
  std::vector<std::string> events;
  manager_->OnRepair = [&](TObject*, bool isRepaired) {
    events.push_back(isRepaired ? "repaired" : "damaged");
  };
  const std::string bytes = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<<>>";
  ASSERT_LT(bytes.size(), 50u);
  try {
    Open(bytes);
    ADD_FAILURE() << "a file without a catalog opened";
  } catch (const Exception& error) {
    EXPECT_THAT(error.Message(), HasSubstr("Datei ist beschädigt"));
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "damaged");
  EXPECT_FALSE(manager_->IsOpen());
}

TEST_F(ObjectManagerTest, SecondOpenClosesTheFirstUnlessTheFileIsMissing) {
  TScratchDir dir;
  TPdfFixture a = MinimalFixture();
  a.Add(4, "(first)");
  TPdfFixture b = MinimalFixture();
  b.Add(4, "(second)");
  WriteBytes(dir / "a.pdf", a.Build());
  WriteBytes(dir / "b.pdf", b.Build());

  ASSERT_TRUE(manager_->OpenDocument((dir / "a.pdf").string(), true));
  EXPECT_FALSE(manager_->OpenDocument((dir / "missing.pdf").string(), true));
  EXPECT_TRUE(manager_->IsOpen());
  auto* text = dynamic_cast<TPdfString*>(manager_->GetObjectByID(4, 0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->TextAsByteString(), "first");

  ASSERT_TRUE(manager_->OpenDocument(" file://" + (dir / "b.pdf").string() + " ", true));
  text = dynamic_cast<TPdfString*>(manager_->GetObjectByID(4, 0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->TextAsByteString(), "second");
}

TEST_F(ObjectManagerTest, LoadDocumentLoadsEverythingAndClosesTheFile) {
  TScratchDir dir;
  TPdfFixture fixture = MinimalFixture();
  for (int32_t n = 4; n < 40; ++n)
    fixture.Add(n, "[" + IntToStr(n) + "]");
  WriteBytes(dir / "a.pdf", fixture.Build());
  ASSERT_TRUE(manager_->LoadDocument((dir / "a.pdf").string()));
  EXPECT_TRUE(impl_->AllObjectsLoaded());
  for (int32_t n = 1; n < 40; ++n)
    EXPECT_NE(Cached(n), nullptr) << n;
  // Deleting the file cannot take the document away: it lives in memory.
  std::filesystem::remove(dir / "a.pdf");
  EXPECT_NE(manager_->GetObjectByID(39, 0), nullptr);
}

TEST_F(ObjectManagerTest, LinearizationNeedsTheLengthOfTheFile) {
  KV_REQUIRE_CORPUS();
  const std::filesystem::path lin1 = CorpusDir() / "pdf" / "lin1.pdf";
  ASSERT_TRUE(manager_->OpenDocument(lin1.string(), true));
  EXPECT_TRUE(manager_->IsLinearized());
  EXPECT_EQ(manager_->LinearizedPageCount(), 30);
  // The first-page section and the main section are one revision.
  EXPECT_EQ(manager_->UpdateCount(), 2);

  // Bytes appended after the file (as an update would) make /L wrong: an ordinary file then.
  TScratchDir dir;
  std::vector<uint8_t> bytes = ReadBytes(lin1);
  const std::string tail = "\n% appended\n";
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  WriteBytes(dir / "longer.pdf", std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(manager_->OpenDocument((dir / "longer.pdf").string(), true));
  EXPECT_FALSE(manager_->IsLinearized());
  EXPECT_EQ(manager_->LinearizedPageCount(), -1);
  EXPECT_NE(manager_->GetPageTreeRoot(), nullptr);
}

// ---- Damaged tables ----

TEST_F(ObjectManagerTest, MissingObjectsCostOneScanOfTheFile) {
  TPdfFixture fixture = MinimalFixture();
  // Objects 10 to 109 stand in the file, but the table ends at 4.
  for (int32_t n = 10; n < 110; ++n)
    fixture.Add(n, "<< /Number " + IntToStr(n) + " >>");
  fixture.XRefSize = 4;
  ASSERT_TRUE(Open(fixture.Build()));
  ASSERT_EQ(impl_->RepairScanCount(), 0);

  for (int32_t n = 10; n < 110; ++n) {
    auto* found = dynamic_cast<TPdfDictionary*>(Resolve(n).Get());
    ASSERT_NE(found, nullptr) << n;
    int32_t value = 0;
    EXPECT_TRUE(found->LookupInteger("Number", value));
    EXPECT_EQ(value, n);
  }
  for (int32_t n = 200; n < 300; ++n)
    EXPECT_FALSE(Resolve(n)) << n;
  EXPECT_EQ(impl_->RepairScanCount(), 1);
  // A found object joins the table (and is written by the next save).
  ASSERT_NE(Cached(50), nullptr);
  EXPECT_TRUE(Cached(50)->Modified());
  EXPECT_FALSE(repairs_.empty());
}

TEST_F(ObjectManagerTest, WrongOffsetsAreMendedFromTheScan) {
  struct TCase {
    const char* Name;
    TEntrySpec Spec;
  };
  const TCase cases[] = {
      {"inside the object's header", {TEntrySpec::kOffset, -1}},  // patched below: real offset + 3
      {"beyond the end of the file", {TEntrySpec::kOffset, 999999}},
      {"at another object", {TEntrySpec::kOffset, 9}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPdfFixture fixture = MinimalFixture();
    fixture.Add(4, "<< /Mark (here) >>");
    TEntrySpec spec = c.Spec;
    if (spec.Value == -1) {
      const std::string plain = fixture.Build();
      spec.Value = int64_t(plain.find("4 0 obj")) + 3;
    }
    fixture.Entries[4] = spec;
    repairs_.clear();
    ASSERT_TRUE(Open(fixture.Build()));
    auto* found = dynamic_cast<TPdfDictionary*>(manager_->GetObjectByID(4, 0));
    ASSERT_NE(found, nullptr);
    std::string mark;
    EXPECT_TRUE(found->LookupByteString("Mark", mark));
    EXPECT_EQ(mark, "here");
    EXPECT_THAT(repairs_, ::testing::Contains(true));
    EXPECT_LE(impl_->RepairScanCount(), 1);
  }
}

TEST_F(ObjectManagerTest, ReferenceLoopsEnd) {
  TPdfFixture fixture = MinimalFixture();
  fixture
      .Add(5, "<< /Length 5 0 R >>\nstream\nfive\nendstream")  // its /Length names itself
      .Add(6, "<< /Length 7 0 R >>\nstream\nsix\nendstream")   // its /Length leads back through 7
      .Add(7, "6 0 R")
      .Add(8, "9 0 R")  // two references naming each other
      .Add(9, "8 0 R")
      .Add(10, "<< /Length 11 0 R >>\nstream\nten\nendstream")  // /Length in a stream whose /Length ...
      .Add(11, "<< /Length 10 0 R >>\nstream\neleven\nendstream");
  ASSERT_TRUE(Open(fixture.Build()));

  for (const auto& [number, data] :
       std::vector<std::pair<int32_t, std::string>>{{5, "five"}, {6, "six"}, {10, "ten"}, {11, "eleven"}}) {
    auto* stream = dynamic_cast<TPdfStream*>(manager_->GetObjectByID(number, 0));
    ASSERT_NE(stream, nullptr) << number;
    // Without a usable /Length the body runs to "endstream", its line end included.
    EXPECT_EQ(stream->DecodedStreamAsString(), data + "\n") << number;
  }
  // A chain of references that never reaches an object resolves to nothing.
  EXPECT_FALSE(Resolve(8));
}

TEST_F(ObjectManagerTest, ObjectsInObjectStreams) {
  TPdfFixture fixture = MinimalFixture();
  fixture.XRefStream = true;
  fixture.Add(4, ObjectStreamBody({{5, "<< /Inside true >>"}, {6, "(six)"}}));
  fixture.Entries[5] = {TEntrySpec::kCompressed, 4, 0};
  fixture.Entries[6] = {TEntrySpec::kCompressed, 4, 1};
  // 7 lies in a stream whose entry is free, 8 in one that does not exist, 9 in object 3 (no stream).
  fixture.Entries[7] = {TEntrySpec::kCompressed, 12, 0};
  fixture.Entries[8] = {TEntrySpec::kCompressed, 13, 0};
  fixture.Entries[9] = {TEntrySpec::kCompressed, 3, 0};
  // 10 and 11 are object streams that each lie in the other.
  fixture.Entries[10] = {TEntrySpec::kCompressed, 11, 0};
  fixture.Entries[11] = {TEntrySpec::kCompressed, 10, 0};
  fixture.Entries[12] = {TEntrySpec::kFree};
  fixture.XRefSize = 14;
  ASSERT_TRUE(Open(fixture.Build()));

  auto* inside = dynamic_cast<TPdfDictionary*>(manager_->GetObjectByID(5, 0));
  ASSERT_NE(inside, nullptr);
  bool flag = false;
  EXPECT_TRUE(inside->LookupBoolean("Inside", flag));
  EXPECT_EQ(inside->ObjectID(), 5);
  auto* six = dynamic_cast<TPdfString*>(manager_->GetObjectByID(6, 0));
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(six->TextAsByteString(), "six");

  EXPECT_EQ(manager_->GetObjectByID(7, 0), nullptr);
  EXPECT_EQ(manager_->GetObjectByID(8, 0), nullptr);
  try {
    manager_->GetObjectByID(9, 0);
    ADD_FAILURE() << "an object stream that is no stream was taken";
  } catch (const EPdfObjectLoadError& error) {
    EXPECT_THAT(error.Message(),
                HasSubstr("Fehler beim Einlesen eines Objektstreams (3 0 obj; TPdfDictionary)"));
  }
  EXPECT_EQ(manager_->GetObjectByID(10, 0), nullptr);
}

// A header number damaged in the file: the table's index into the stream still finds the object,
// unless the number found there is an object the table itself places at that index.
TEST_F(ObjectManagerTest, ObjectWhoseHeaderNumberWasDamagedIsFoundByItsIndex) {
  TPdfFixture fixture = MinimalFixture();
  fixture.XRefStream = true;
  // 5 became 95 in the header (95 is not in the table); 7 became 6, which the table places at index 0.
  fixture.Add(4, ObjectStreamBody({{6, "(six)"}, {95, "(five)"}, {6, "(seven)"}}));
  fixture.Entries[5] = {TEntrySpec::kCompressed, 4, 1};
  fixture.Entries[6] = {TEntrySpec::kCompressed, 4, 0};
  fixture.Entries[7] = {TEntrySpec::kCompressed, 4, 0};
  ASSERT_TRUE(Open(fixture.Build()));
  auto* five = dynamic_cast<TPdfString*>(manager_->GetObjectByID(5, 0));
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->TextAsByteString(), "five");
  EXPECT_NE(std::find(repairs_.begin(), repairs_.end(), true), repairs_.end());
  auto* six = dynamic_cast<TPdfString*>(manager_->GetObjectByID(6, 0));
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(six->TextAsByteString(), "six");
  // 7's index leads to 6's own pair: it is not taken for 7.
  EXPECT_EQ(manager_->GetObjectByID(7, 0), nullptr);
}

TEST_F(ObjectManagerTest, ParseErrorsNameTheObject) {
  TPdfFixture fixture = MinimalFixture();
  fixture.Add(4, "<< /Broken (never closed >>");
  ASSERT_TRUE(Open(fixture.Build()));
  try {
    manager_->GetObjectByID(4, 0);
    ADD_FAILURE() << "a broken object loaded";
  } catch (const EPdfObjectLoadError& error) {
    EXPECT_THAT(error.Message(), HasSubstr("Fehler beim Einlesen eines Objektes (4 0 obj)\r\n"));
    EXPECT_THAT(error.Message(), HasSubstr("Broken"));
  }
}

// A character that is no hexadecimal digit inside a hexadecimal string is passed over, in that object
// and in every later one, and the document counts as repaired.
TEST_F(ObjectManagerTest, StrayCharactersInHexStringsArePassedOver) {
  TPdfFixture fixture = MinimalFixture();
  fixture.Add(4, "<< /Label <41r42> /Next 5 0 R >>");
  fixture.Add(5, "[<43(44> <45>]");
  ASSERT_TRUE(Open(fixture.Build()));
  EXPECT_FALSE(manager_->IsRepaired());
  auto* four = dynamic_cast<TPdfDictionary*>(manager_->GetObjectByID(4, 0));
  ASSERT_NE(four, nullptr);
  std::string label;
  ASSERT_TRUE(four->LookupString("Label", label));
  EXPECT_EQ(label, "AB");
  TPdfReference* next = nullptr;
  EXPECT_TRUE(four->LookupReference("Next", next));
  auto* five = dynamic_cast<TPdfArray*>(manager_->GetObjectByID(5, 0));
  ASSERT_NE(five, nullptr);
  ASSERT_EQ(five->Count(), 2);
  EXPECT_EQ(static_cast<TPdfString*>(five->Items(0))->TextAsByteString(), "CD");
  EXPECT_TRUE(manager_->IsRepaired());
}

// ---- Encryption ----

TEST_F(ObjectManagerTest, EncryptedDocumentWaitsForItsPassword) {
  KV_REQUIRE_CORPUS();
  const std::filesystem::path file = CorpusDir() / "pdf" / "enc-R3,V2,U=view,O=master.pdf";
  std::string offered;
  passwords_.OnPassword = [&](TObject*, std::string& password, bool& cancel) {
    password = offered;
    cancel = offered.empty();
  };
  ASSERT_TRUE(manager_->OpenDocument(file.string(), {}, &passwords_, true));
  EXPECT_FALSE(impl_->Authenticated());
  EXPECT_FALSE(manager_->Authenticate(amOpenDocument));
  EXPECT_EQ(manager_->GetInfoObject(false)->Count(), 0);

  // The info dictionary's strings, parsed before the key was known, are read anew once it is.
  const int32_t infoNumber = manager_->GetUpdate(manager_->UpdateCount() - 1)->Info()->ObjectID();
  ASSERT_NE(manager_->GetObjectByID(infoNumber, 0), nullptr);
  offered = "view";
  ASSERT_TRUE(manager_->Authenticate(amOpenDocument));
  std::string created;
  ASSERT_TRUE(manager_->GetInfoObject(false)->LookupByteString("CreationDate", created));
  EXPECT_EQ(created, "D:20031010180432-03'00'");  // as qpdf --show-object=89 --password=view shows it
  auto* info = dynamic_cast<TPdfDictionary*>(manager_->GetObjectByID(infoNumber, 0));
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->LookupByteString("CreationDate", created));
  EXPECT_EQ(created, "D:20031010180432-03'00'");
  auto* contents = dynamic_cast<TPdfStream*>(manager_->GetObjectByID(2, 0));
  ASSERT_NE(contents, nullptr);
  EXPECT_THAT(contents->DecodedStreamAsString(), HasSubstr("(Potato 1) Tj"));
}

// ---- The shared lock ----

// Two threads load objects of one shared document and of one document each at the same time. Built
// with -DKV_SANITIZE=thread this shows that no cached object is read or stored outside the lock.
TEST_F(ObjectManagerTest, TwoThreadsShareTheLock) {
  TPdfFixture fixture = MinimalFixture();
  fixture.XRefStream = true;
  std::vector<std::pair<int32_t, std::string>> packed;
  for (int32_t n = 4; n < 300; ++n) {
    if (n % 3 == 0) {
      packed.emplace_back(n, "<< /N " + IntToStr(n) + " >>");
      fixture.Entries[n] = {TEntrySpec::kCompressed, 400, int32_t(packed.size() - 1)};
    } else {
      fixture.Add(n, "<< /N " + IntToStr(n) + " >>");
    }
  }
  fixture.Add(400, ObjectStreamBody(packed));
  const std::string bytes = fixture.Build();
  ASSERT_TRUE(Open(bytes));

  std::atomic<int> failures{0};
  auto work = [&](TPdfObjectManager& own) {
    for (int round = 0; round < 3; ++round) {
      for (int32_t n = 4; n < 300; ++n) {
        for (TPdfObjectManager* target : {manager_.get(), &own}) {
          auto* dictionary = dynamic_cast<TPdfDictionary*>(target->GetObjectByID(n, 0));
          int32_t value = 0;
          if (!dictionary || !dictionary->LookupInteger("N", value) || value != n) ++failures;
        }
      }
    }
  };
  auto first = CreatePdfObjectManager();
  auto second = CreatePdfObjectManager();
  ASSERT_TRUE(first->OpenDocument(std::make_unique<TMemoryStream>(bytes), {}, nullptr));
  ASSERT_TRUE(second->OpenDocument(std::make_unique<TMemoryStream>(bytes), {}, nullptr));
  std::thread a(work, std::ref(*first));
  std::thread b(work, std::ref(*second));
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
