// Output intents, the /Metadata stream and the built-in ICC profile, on catalogs of a new document of
// the object manager (so references resolve through a real object table), with Little CMS as the
// independent reader of the profile.
#include <gtest/gtest.h>

#include <lcms2.h>

#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/File/ObjectManager.h"

namespace {

// Checks how output intents, the metadata stream and the built-in RGB profile are read from and
// written to a document catalog. The fixture creates an object manager with a new document and
// works on its root dictionary; AddStream and AddIntent register objects there, so lookups have to
// follow indirect references. TPdfOutputIntents and TPdfMetaData are built over that same catalog
// and see later changes to it. The two tests without the fixture read ICC data directly, with
// Little CMS checking the built-in profile and supplying a grey one.
class OutputIntents : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = CreatePdfObjectManager();
    manager->NewDocument();
    catalog = manager->GetRootObject();
  }

  // A stream registered in the table; returns it and a reference to it.
  TPdfStream* AddStream(std::unique_ptr<TPdfReference>& reference, const std::string& content = "") {
    auto stream = std::make_unique<TPdfStream>();
    stream->SetDictionary(std::make_unique<TPdfDictionary>());
    TMemoryStream source(content);
    stream->EncodeStream(source);
    // The plain pointer has to be taken before the move below empties the unique_ptr. It is for
    // looking at the stream, which the manager's table then holds.
    TPdfStream* raw = stream.get();
    reference = manager->AddObjectRef(std::move(stream));
    return raw;
  }

  // /OutputIntents [ << /S /name /DestOutputProfile ref >> ... ] with the intents as indirect objects.
  void AddIntent(const std::string& name, std::unique_ptr<TPdfReference> profile) {
    // The first call creates the array, and later calls find it and append, so the intents keep
    // the order in which they were added.
    TPdfArray* intents = nullptr;
    if (!catalog->LookupArray("OutputIntents", intents))
      intents = catalog->Add("OutputIntents", std::make_unique<TPdfArray>());
    auto intent = std::make_unique<TPdfDictionary>();
    intent->AddName("S", name);
    if (profile) intent->Add("DestOutputProfile", std::move(profile));
    intents->Add(manager->AddObjectRef(std::move(intent)));
  }

  std::unique_ptr<TPdfObjectManager> manager;
  // Not owned: it points to the root object of the manager above and is set anew by SetUp for each
  // test.
  TPdfDictionary* catalog = nullptr;
};

TEST_F(OutputIntents, IntentsAreFoundByNameIgnoringCaseThroughReferences) {
  std::unique_ptr<TPdfReference> ref;
  TPdfStream* profile = AddStream(ref, "x");
  AddIntent("GTS_PDFX", nullptr);
  AddIntent("gts_pdfx", std::move(ref));
  AddIntent("GTS_PDFA1", nullptr);
  TPdfOutputIntents intents(catalog);
  EXPECT_EQ(intents.Count("GTS_PDFX"), 2);
  EXPECT_EQ(intents.Count("ISO_PDFE1"), 0);
  ASSERT_NE(intents.Profiles("Gts_PdfA1"), nullptr);
  EXPECT_EQ(intents.GetICCStream("GTS_PDFX"), profile);  // the first intent has no profile
  EXPECT_EQ(intents.GetICCStream("GTS_PDFA1"), nullptr);
  // The same intents object must notice the removal, so it has to look in the catalog at each call
  // and not keep the array it found earlier.
  catalog->DeleteKey("OutputIntents");
  EXPECT_EQ(intents.Profiles("GTS_PDFX"), nullptr);
}

TEST_F(OutputIntents, RepairFillsOnlyRgbOrUnspecifiedProfiles) {
  struct TCase {
    const char* n;  // nullptr: no /N
    bool repaired;
  };
  // The first element names its type so that the braced list can be deduced as a list of TCase;
  // the others may then be bare braces.
  for (const TCase& c : {TCase{nullptr, true}, {"3", true}, {"1", false}, {"4", false}}) {
    std::unique_ptr<TPdfReference> ref;
    TPdfStream* stream = AddStream(ref, "");
    if (c.n) stream->Dictionary()->AddInteger("N", std::stoi(c.n));
    // Building the stream may have marked it as modified. Clearing the mark makes the checks of
    // Modified() below speak of Repair alone.
    stream->SetModified(false);
    EXPECT_EQ(TPdfOutputIntents::Repair(*stream), c.repaired) << (c.n ? c.n : "none");
    int32_t n = 0;
    // /N is present afterwards if it was there before or if Repair added it. Without /N the stream
    // ends with 3; with "1" or "4" the stream is refused and left empty and unmodified.
    EXPECT_EQ(stream->Dictionary()->LookupInteger("N", n), c.n != nullptr || c.repaired);
    if (c.repaired) {
      EXPECT_EQ(n, 3);
      EXPECT_TRUE(stream->Modified());
      EXPECT_EQ(stream->DecodedStream().Bytes(), BuiltInRgbProfile());
      std::string filter;
      EXPECT_TRUE(stream->Dictionary()->LookupName("Filter", filter));
      EXPECT_EQ(filter, "FlateDecode");
    } else {
      EXPECT_FALSE(stream->Modified());
      EXPECT_TRUE(stream->DecodedStream().Bytes().empty());
    }
  }
}

TEST_F(OutputIntents, AddProfileReplacesOtherIntentsByOnePdfA1Intent) {
  AddIntent("GTS_PDFX", nullptr);
  TPdfOutputIntents intents(catalog);
  intents.AddGTS_PDFA1Profile(*manager);
  EXPECT_EQ(intents.Count("GTS_PDFX"), 0);
  EXPECT_EQ(intents.Count("GTS_PDFA1"), 1);
  TPdfStream* profile = intents.GetICCStream("GTS_PDFA1");
  ASSERT_NE(profile, nullptr);
  EXPECT_GT(profile->ObjectID(), 0);  // registered as an indirect object
  EXPECT_EQ(profile->DecodedStream().Bytes(), BuiltInRgbProfile());
  EXPECT_TRUE(catalog->Modified());
}

TEST_F(OutputIntents, PdfAModeWritesTheSrgbIntentThenTheProfileJoinsIt) {
  AddIntent("GTS_PDFX", nullptr);
  TPdfOutputIntents intents(catalog);
  // The mode replaces the PDF/X intent by a PDF/A one that has no profile yet. AddGTS_PDFA1Profile
  // must then fill in this dictionary instead of adding a second one, which the pointer comparison
  // below proves.
  intents.SetPDFAMode(paPDFA1B);
  TPdfDictionary* intent = intents.Profiles("GTS_PDFA1");
  ASSERT_NE(intent, nullptr);
  EXPECT_EQ(intents.Count("GTS_PDFX"), 0);
  std::string text;
  for (const char* key : {"OutputCondition", "OutputConditionIdentifier", "Info"}) {
    ASSERT_TRUE(intent->LookupString(key, text)) << key;
    EXPECT_EQ(text, "sRGB IEC61966-2.1");
  }
  ASSERT_TRUE(intent->LookupName("Type", text));
  EXPECT_EQ(text, "OutputIntent");
  EXPECT_FALSE(intent->ContainsKey("DestOutputProfile"));
  intents.AddGTS_PDFA1Profile(*manager);
  EXPECT_EQ(intents.Profiles("GTS_PDFA1"), intent);  // the same intent got the profile
  EXPECT_NE(intents.GetICCStream("GTS_PDFA1"), nullptr);
}

TEST(BuiltInProfile, IsAnSrgbVersion21DisplayProfile) {
  const std::vector<uint8_t>& bytes = BuiltInRgbProfile();
  // An ICC profile starts with a header of 128 bytes, so anything shorter could not be one.
  ASSERT_GE(bytes.size(), 128u);
  // Equal addresses show that repeated calls return the same vector, not a newly built one.
  EXPECT_EQ(&BuiltInRgbProfile(), &bytes);
  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  ASSERT_NE(profile, nullptr);
  EXPECT_DOUBLE_EQ(cmsGetProfileVersion(profile), 2.1);
  EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
  EXPECT_EQ(cmsGetPCS(profile), cmsSigXYZData);
  EXPECT_EQ(cmsGetDeviceClass(profile), cmsSigDisplayClass);
  EXPECT_EQ(cmsGetHeaderRenderingIntent(profile), cmsUInt32Number(INTENT_PERCEPTUAL));
  EXPECT_EQ(cmsGetHeaderManufacturer(profile), 0x6E6F6E65u);  // "none"
  char description[64] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
  EXPECT_STREQ(description, "sRGB IEC61966-2.1");
  struct tm created {};
  ASSERT_TRUE(cmsGetHeaderCreationDateTime(profile, &created));
  EXPECT_EQ(created.tm_year + 1900, 2000);  // fixed, so saved files do not change from run to run

  // Colours survive a round trip against Little CMS's own sRGB profile: it really is sRGB.
  cmsHPROFILE reference = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform =
      cmsCreateTransform(profile, TYPE_RGB_8, reference, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(transform, nullptr);
  const uint8_t in[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 10, 200, 90};
  uint8_t out[sizeof in] = {};
  // The last argument counts pixels, not bytes: 18 bytes at 3 channels each are 6 pixels. A
  // difference of up to 2 in a channel is allowed for rounding.
  cmsDoTransform(transform, in, out, sizeof in / 3);
  for (size_t i = 0; i < sizeof in; ++i)
    EXPECT_NEAR(out[i], in[i], 2) << i;
  cmsDeleteTransform(transform);
  cmsCloseProfile(reference);
  cmsCloseProfile(profile);
}

TEST_F(OutputIntents, MetadataLoadsOnceAndIsWrittenUnfiltered) {
  TPdfMetaData metadata(catalog);
  EXPECT_EQ(metadata.Stream(), nullptr);
  // Asking for the packet creates an empty one even without a stream, and the object keeps it.
  // ClearXMP below has to drop it, or the stream added afterwards would not be read.
  EXPECT_EQ(metadata.XMPPacket().ConformanceLevel(), clNotSpecified);
  metadata.ApplyXMPPacket();  // no stream: nothing happens
  EXPECT_FALSE(catalog->ContainsKey("Metadata"));
  metadata.ClearXMP();

  std::unique_ptr<TPdfReference> ref;
  TPdfStream* stream = AddStream(ref);
  // The filter is listed before the content is encoded, so that the data is stored deflated. The
  // /Filter entry is added by hand further down to match.
  stream->FilterList().Add(sfFlate);
  TMemoryStream packet(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"2\"/>"
      "</rdf:RDF></x:xmpmeta>");
  stream->EncodeStream(packet);
  stream->Dictionary()->AddName("Filter", "FlateDecode");
  catalog->Add("Metadata", std::move(ref));
  EXPECT_EQ(metadata.Stream(), stream);
  EXPECT_EQ(metadata.XMPPacket().ConformanceLevel(), clPdfA2);

  metadata.SetPDFAMode(paPDFA1B);
  // SetPDFAMode has changed the packet in memory; the stream is rewritten by ApplyXMPPacket.
  // Clearing the catalog's mark first shows that this call sets it again.
  catalog->SetModified(false);
  metadata.ApplyXMPPacket();
  EXPECT_FALSE(stream->Dictionary()->ContainsKey("Filter"));
  EXPECT_EQ(stream->FilterList().Count(), 0);
  EXPECT_TRUE(stream->Modified());
  EXPECT_TRUE(catalog->Modified());
  EXPECT_NE(stream->DecodedStreamAsString().find("pdfaid"), std::string::npos);

  // A new packet object reads what the stream now says.
  metadata.ClearXMP();
  // With the cached packet gone, the level has to come from the stream. It was clPdfA2 when first
  // read, so clPDFA1b proves that the change was written.
  EXPECT_FALSE(metadata.HasXMPPacket());
  EXPECT_EQ(metadata.XMPPacket().ConformanceLevel(), clPDFA1b);
}

TEST(ColorRenderer, IccInfoGivesVersionAndColourSpace) {
  TICCInfo info;
  EXPECT_FALSE(TColorRenderer::GetICCInfo(nullptr, info));
  TMemoryStream tiny(std::string(9, '\0'));
  EXPECT_FALSE(TColorRenderer::GetICCInfo(&tiny, info));
  // Long enough to hold a whole ICC header, unlike the 9 bytes above, so here the content has to
  // be the reason for refusal.
  TMemoryStream garbage(std::string(600, 'x'));
  EXPECT_FALSE(TColorRenderer::GetICCInfo(&garbage, info));

  TMemoryStream rgb(BuiltInRgbProfile());
  ASSERT_TRUE(TColorRenderer::GetICCInfo(&rgb, info));
  EXPECT_DOUBLE_EQ(info.Version, 2.1);
  EXPECT_EQ(info.ColorSpace, dcsRGB);

  // A v4 grey profile from Little CMS itself.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsUInt32Number size = 0;
  // Without a buffer the call reports just the size needed; the second call fills the vector
  // allocated with it.
  cmsSaveProfileToMem(gray, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(gray, bytes.data(), &size);
  cmsCloseProfile(gray);
  cmsFreeToneCurve(gamma);
  TMemoryStream grayStream(bytes);
  ASSERT_TRUE(TColorRenderer::GetICCInfo(&grayStream, info));
  EXPECT_GE(info.Version, 4.0);
  // info still held dcsRGB from the profile before, so this also shows that a successful call
  // overwrites the old result.
  EXPECT_EQ(info.ColorSpace, dcsGray);
}

}  // namespace
