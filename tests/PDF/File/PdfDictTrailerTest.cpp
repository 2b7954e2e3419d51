/*
 * Checks the trailer dictionary on its own, without opening a document: typed properties over
 * plain dictionary entries, the file identifier it remembers apart from /ID, its saved and text
 * forms, and the security handler it creates from an encryption dictionary. Two test handlers make
 * the effects visible. One puts brackets around strings it encrypts, so the saved bytes show
 * whether encryption was applied; the other records the identifier and dictionary it is handed and
 * counts its living instances. A trailer can create the second one only while its factory is
 * registered, which the fixture does around each of its tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/Security/SecurityHandler.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<uint8_t> IdBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Encrypts a string by wrapping it in brackets, so any string written through it is visible.
class TTrailerMarkingHandler : public IPdfSecurityHandler {
 public:
  std::string EncryptString(std::string_view bytes, int32_t, int32_t) override {
    return "[" + std::string(bytes) + "]";
  }
  // Not the inverse of EncryptString: the tests only write through this handler, so no brackets
  // ever have to be removed.
  std::string DecryptString(std::string_view bytes, int32_t, int32_t) override { return std::string(bytes); }
  void EncryptStream(TMemoryStream&, int32_t, int32_t, const std::string&) override {}
  void DecryptStream(TMemoryStream&, int32_t, int32_t, const std::string&) override {}
};

// The handler reaches the object through the save context, and the object decides whether to use
// it. Both outcomes occur below: /O "owner" comes out as ([owner]) or as (owner).
std::string Save(TPdfBaseObject& object, IPdfSecurityHandler* handler = nullptr) {
  TPdfSaveContext context;
  context.SecurityHandler = handler;
  TMemoryStream stream;
  object.SaveToStream(stream, context);
  const auto& bytes = stream.Bytes();
  return {bytes.begin(), bytes.end()};
}

std::unique_ptr<TPdfArray> IdArray(std::string_view first, std::string_view second) {
  auto ids = std::make_unique<TPdfArray>();
  ids->AddString(first);
  ids->AddString(second);
  return ids;
}

TEST(PdfDictTrailerTest, IndexedPropertiesAndClone) {
  TPdfDictTrailer trailer;
  EXPECT_EQ(trailer.DictType(), dtTrailer);
  trailer.SetSize(12);
  trailer.SetPrev(345);
  // References without a resolver cannot be followed; only their object numbers are checked here.
  trailer.SetRoot(TPdfReference(1, 0, nullptr));
  trailer.SetInfo(TPdfReference(2, 0, nullptr));
  TPdfDictionary encrypt;
  encrypt.AddName("Filter", "Standard");
  trailer.SetEncrypt(encrypt);
  trailer.AddInteger("XRefStm", 678);

  EXPECT_EQ(trailer.Size(), 12);
  EXPECT_EQ(trailer.Prev(), 345);
  ASSERT_NE(trailer.Root(), nullptr);
  EXPECT_EQ(trailer.Root()->ObjectID(), 1);
  EXPECT_EQ(trailer.Info()->ObjectID(), 2);
  ASSERT_NE(trailer.Encrypt(), nullptr);
  std::string filter;
  EXPECT_TRUE(trailer.Encrypt()->LookupName("Filter", filter));
  EXPECT_EQ(filter, "Standard");
  EXPECT_EQ(trailer.XRefStm(), 678);

  trailer.AddID(IdBytes("abc"));
  trailer.DeleteKey("ID");  // the internal identifier outlives the entry
  std::unique_ptr<TPdfDictTrailer> copy = trailer.Clone();
  EXPECT_EQ(copy->DictType(), dtTrailer);
  EXPECT_EQ(copy->Size(), 12);
  // The copy has no /ID entry to read, so these two checks show that Clone carries the remembered
  // identifier along and that GetID falls back to it.
  EXPECT_EQ(copy->InternalID(), IdBytes("abc"));
  EXPECT_EQ(copy->GetID(), IdBytes("abc"));
}

TEST(PdfDictTrailerTest, GetIDTakesTheFirstStringElseTheInternalIdentifier) {
  TPdfDictTrailer trailer;
  EXPECT_TRUE(trailer.GetID().empty());

  trailer.Add("ID", IdArray("first", "second"));
  EXPECT_EQ(trailer.GetID(), IdBytes("first"));
  // AddID was never called here: the first string of /ID has itself become the internal
  // identifier, which the fallbacks below rely on.
  EXPECT_EQ(trailer.InternalID(), IdBytes("first"));

  // Unusable /ID values fall back to the identifier known before.
  for (const char* unusable : {"number", "empty array", "reference"}) {
    // The arrays tried are [5], [] and [3 0 R]; "empty array" matches neither condition and so
    // stays empty. The reference has no resolver, so no string can come from it.
    auto ids = std::make_unique<TPdfArray>();
    if (std::string(unusable) == "number") ids->AddInteger(5);
    if (std::string(unusable) == "reference") ids->Add(TPdfReference::CreateReference(3, 0, nullptr));
    trailer.Add("ID", std::move(ids));
    EXPECT_EQ(trailer.GetID(), IdBytes("first")) << unusable;
  }
  // Here /ID is not even an array.
  trailer.AddInteger("ID", 7);
  EXPECT_EQ(trailer.GetID(), IdBytes("first"));
}

TEST(PdfDictTrailerTest, SavedUnencryptedWithBothIdentifiersTheFirst) {
  struct TCase {
    const char* name;
    bool withId;
    bool internalOnly;
    std::string expected;
  };
  const std::vector<TCase> cases = {
      {"two different strings", true, false, "<</Size 3/ID[<41><41>]/Info(info)>>"},
      {"only the internal identifier", false, true, "<</Size 3/Info(info)/ID[<4B><4B>]>>"},
      {"no identifier at all", false, false, "<</Size 3/Info(info)>>"},
  };
  for (const TCase& c : cases) {
    TPdfDictTrailer trailer;
    trailer.SetSize(3);
    if (c.withId) trailer.Add("ID", IdArray("A", "B"));
    // Deleting the entry after AddID leaves an identifier that only the trailer's internal field
    // knows.
    if (c.internalOnly) {
      trailer.AddID(IdBytes("K"));
      trailer.DeleteKey("ID");
    }
    trailer.AddString("Info", "info");  // a string that a handler would encrypt
    TTrailerMarkingHandler handler;
    // "A" is 41 in hex and "B" 42, so <41><41> shows the first identifier written twice. With only
    // "K" known, /ID comes last, as it is added for the saved form. An encrypted /Info would read
    // ([info]).
    EXPECT_EQ(Save(trailer, &handler), c.expected) << c.name;
    // The trailer itself is left as it was.
    EXPECT_EQ(trailer.ContainsKey("ID"), c.withId) << c.name;
  }
}

TEST(PdfDictTrailerTest, TextFormLeavesOutPrevZeroAndShowsIdentifiersInHex) {
  TPdfDictTrailer trailer;
  trailer.SetSize(3);
  trailer.SetPrev(0);
  trailer.Add("ID", IdArray("A", "B"));
  // Unlike the saved form, the text form shows both identifiers as they are held, 41 and 42.
  EXPECT_EQ(trailer.AsString(), "<<\n/Size 3\n/ID [<41> <42>]\n>>\n");

  trailer.SetPrev(1234);
  EXPECT_THAT(trailer.AsString(), HasSubstr("/Prev 1234\n"));
}

TEST(PdfDictTrailerTest, EncryptionDictionaryIsNeverEncrypted) {
  TTrailerMarkingHandler handler;
  TPdfDictionary plain;
  plain.AddString("O", "owner");
  EXPECT_EQ(Save(plain, &handler), "<</O([owner])>>");  // the control: a plain dictionary is encrypted

  // Same entry and same handler as the control, so the type alone makes the difference. A reader
  // needs these strings to derive the key, so they must stay readable without it.
  TPdfEncryptionDictionary encrypt;
  encrypt.AddString("O", "owner");
  EXPECT_EQ(Save(encrypt, &handler), "<</O(owner)>>");
  // The copy must keep the exemption too, or saving a cloned encryption dictionary would encrypt
  // /O.
  std::unique_ptr<TPdfEncryptionDictionary> copy = encrypt.Clone();
  EXPECT_EQ(Save(*copy, &handler), "<</O(owner)>>");
}

// A handler class registered for the tests: it records what the trailer hands it.
class TRecordingHandler : public TPdfCustomSecurityHandler {
 public:
  TRecordingHandler() { ++alive; }
  ~TRecordingHandler() override { --alive; }
  // Shared by all instances and across tests, so a handler that outlived its test would shift the
  // counts of the next one.
  static inline int alive = 0;
  std::vector<uint8_t> FileId;
  // Not owned: points at the caller's dictionary and is compared by address only.
  const TPdfDictionary* Loaded = nullptr;

 protected:
  // The span is only a view, so the bytes are copied to be compared after the call.
  void SetFileId(std::span<const uint8_t> fileId) override { FileId.assign(fileId.begin(), fileId.end()); }
  void DoLoadFromDictionary(const TPdfDictionary* dictionary) override { Loaded = dictionary; }
  void DoDecryptStream(TMemoryStream&, int32_t, const std::string&, int32_t) override {}
  std::string DoDecryptString(std::string_view bytes, int32_t, int32_t) override {
    return std::string(bytes);
  }
  void DoEncryptStream(TMemoryStream&, int32_t, const std::string&, int32_t) override {}
  std::string DoEncryptString(std::string_view bytes, int32_t, int32_t) override {
    return std::string(bytes);
  }
};

class PdfDictTrailerSecurityTest : public ::testing::Test {
 protected:
  static std::unique_ptr<TPdfCustomSecurityHandler> MakeHandler() {
    return std::make_unique<TRecordingHandler>();
  }
  // The name must equal the /Filter name of the encryption dictionary. Removal goes by the
  // factory's address instead, so both calls must name the same function.
  void SetUp() override { RegisterSecurityHandlerClass("KVRecording", &MakeHandler); }
  void TearDown() override { UnregisterSecurityHandlerClass(&MakeHandler); }
};

TEST_F(PdfDictTrailerSecurityTest, CreatesTheRegisteredHandlerWithTheFileIdentifier) {
  TPdfDictTrailer trailer;
  trailer.AddID(IdBytes("file-id"));
  TPdfDictionary encrypt;
  encrypt.AddName("Filter", "KVRecording");
  auto progress = std::make_shared<TPdfProgressObject>();

  std::shared_ptr<TPdfCustomSecurityHandler> handler;
  ASSERT_TRUE(trailer.InitSecurityHandler(&encrypt, handler, progress));
  auto* recording = dynamic_cast<TRecordingHandler*>(handler.get());
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(recording->FileId, IdBytes("file-id"));
  // The same address: the handler is given the caller's dictionary, not a copy.
  EXPECT_EQ(recording->Loaded, &encrypt);
  EXPECT_EQ(handler->Progress(), progress);
  EXPECT_EQ(trailer.SecurityHandler(), handler);
}

TEST_F(PdfDictTrailerSecurityTest, ASharedHandlerLivesUntilItsLastOwnerLetsGo) {
  TPdfDictionary encrypt;
  encrypt.AddName("Filter", "KVRecording");
  std::shared_ptr<TPdfCustomSecurityHandler> first;
  // Declared outside the block so that it outlives the trailer.
  std::shared_ptr<TPdfCustomSecurityHandler> second;
  {
    TPdfDictTrailer trailer;
    ASSERT_TRUE(trailer.InitSecurityHandler(&encrypt, first, nullptr));
    // Each call creates a new handler, and the trailer keeps the latest. Now the caller alone owns
    // the first, while caller and trailer share the second; resetting first therefore brings the
    // count from 2 to 1.
    ASSERT_TRUE(trailer.InitSecurityHandler(&encrypt, second, nullptr));
    EXPECT_NE(first, second);
    EXPECT_EQ(TRecordingHandler::alive, 2);  // the trailer let go of the first; the caller still has it
    first.reset();
    EXPECT_EQ(TRecordingHandler::alive, 1);
  }
  EXPECT_EQ(TRecordingHandler::alive, 1);  // the trailer is gone, the document's handler is not
  second.reset();
  EXPECT_EQ(TRecordingHandler::alive, 0);
}

TEST_F(PdfDictTrailerSecurityTest, FilterErrors) {
  TPdfDictTrailer trailer;
  std::shared_ptr<TPdfCustomSecurityHandler> handler;

  TPdfDictionary noName;
  noName.AddString("Filter", "KVRecording");  // a string, not a name
  // A missing dictionary or a /Filter that is no name gives false; a name nobody registered raises
  // an exception instead.
  EXPECT_FALSE(trailer.InitSecurityHandler(&noName, handler, nullptr));
  EXPECT_FALSE(trailer.InitSecurityHandler(nullptr, handler, nullptr));
  EXPECT_EQ(handler, nullptr);

  TPdfDictionary unknown;
  unknown.AddName("Filter", "Foo");
  try {
    trailer.InitSecurityHandler(&unknown, handler, nullptr);
    FAIL() << "no error";
  } catch (const EUnsupportedSecurityHandlerException& e) {
    EXPECT_EQ(e.Message(), "Nicht unterstützte Verschlüsselungsmethode (Filtername: \"Foo\")");
  }
  // The exception left the caller's pointer unassigned.
  EXPECT_EQ(handler, nullptr);
}

}  // namespace
