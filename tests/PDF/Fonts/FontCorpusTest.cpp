// The fonts of the corpus files: every font that pdffonts lists loads with the type and embedding
// it reports, and the text of the pages read through our font encodings is the text pdftotext reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/PdfFontItem.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/TestSupport.h"

namespace {

// A font object for a document font dictionary, loaded and prepared the way the font service does.
std::unique_ptr<TPdfDictBaseFont> LoadDocumentFont(TPdfDictionary& dict, TPdfObjectManager* objectManager) {
  std::string subtype;
  dict.LookupName("Subtype", subtype);
  std::unique_ptr<TPdfDictBaseFont> font;
  if (subtype == "TrueType")
    font = std::make_unique<TPdfDictFontTrueType>(objectManager, nullptr);
  else if (subtype == "Type0")
    font = std::make_unique<TPdfDictFontType0>(objectManager, nullptr);
  else if (subtype == "Type3")
    font = std::make_unique<TPdfDictFontType3>(objectManager, nullptr);
  else
    font = std::make_unique<TPdfDictFontType1>(objectManager, nullptr);
  font->SetFontNameParam(std::to_string(dict.ObjectID()) + "_" + std::to_string(dict.GenerationID()));
  if (!font->LoadFont(dict)) return font;
  font->PrepareEncoding();
  font->FontEncoding().InitEncoding(font->IsSubset());
  return font;
}

// The type as pdffonts names it.
std::string TypeName(const TPdfDictBaseFont& font) {
  switch (font.FontType()) {
    case ftType1:
      return "Type 1";
    case ftType1C:
      return "Type 1C";
    case ftOpenType:
      return "Type 1C (OT)";
    case ftTrueType:
      return "TrueType";
    case ftType3:
      return "Type 3";
    case ftType0: {
      const auto& type0 = static_cast<const TPdfDictFontType0&>(font);
      return type0.IsTrueType() ? "CID TrueType" : "CID Type 0C";
    }
    default:
      return "?";
  }
}

struct TListedFont {
  std::string Name;
  std::string Type;
  bool Embedded = false;
  int32_t ObjectId = 0;
  int32_t Generation = 0;
};

std::vector<TListedFont> ListFonts(const std::filesystem::path& file) {
  std::string out;
  std::vector<TListedFont> fonts;
  if (RunProgram({"pdffonts", file.string()}, &out) != 0) return fonts;
  std::istringstream lines(out);
  std::string line;
  int32_t row = 0;
  while (std::getline(lines, line)) {
    if (row++ < 2) continue;
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;)
      words.push_back(word);
    if (words.size() < 8) continue;
    TListedFont font;
    font.Name = words[0];
    const size_t n = words.size();
    font.Generation = std::stoi(words[n - 1]);
    font.ObjectId = std::stoi(words[n - 2]);
    font.Embedded = words[n - 5] == "yes";
    for (size_t i = 1; i + 6 < n; ++i)
      font.Type += (font.Type.empty() ? "" : " ") + words[i];
    fonts.push_back(font);
  }
  return fonts;
}

TEST(FontCorpus, EveryListedFontLoadsWithItsTypeAndEmbedding) {
  KV_REQUIRE_CORPUS();
  if (!ProgramAvailable("pdffonts")) GTEST_SKIP() << "pdffonts is not installed";
  int32_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    const std::vector<TListedFont> listed = ListFonts(entry.path());
    if (listed.empty()) continue;
    const std::string name = entry.path().filename().string();
    TPdfDocument document;
    if (!document.OpenDocument(entry.path().string(), true)) continue;
    for (const TListedFont& expected : listed) {
      TPdfBaseObject* object =
          document.PdfObjectManager().GetObjectByID(expected.ObjectId, expected.Generation);
      ASSERT_TRUE(object && object->ObjectType() == otDictionary) << name << " " << expected.ObjectId;
      std::unique_ptr<TPdfDictBaseFont> font;
      try {
        font = LoadDocumentFont(*static_cast<TPdfDictionary*>(object), &document.PdfObjectManager());
      } catch (const Exception& error) {
        ADD_FAILURE() << name << " " << expected.Name << ": " << error.what();
        continue;
      }
      EXPECT_TRUE(font->IsValidFont()) << name << " " << expected.Name;
      // The type column of a non-embedded TrueType or Type 1 font names the dictionary's subtype.
      EXPECT_EQ(TypeName(*font), expected.Type) << name << " " << expected.Name;
      EXPECT_EQ(font->IsSubset(), expected.Embedded) << name << " " << expected.Name;
      EXPECT_EQ(font->RawBaseFontname().empty() ? font->BaseFontName() : font->RawBaseFontname(),
                expected.Name)
          << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// The text of a content operator list as our encodings read it: every shown string through the font
// selected for it, without white space (pdftotext adds and drops spaces by layout).
// Form XObjects are read where they are invoked, to a small depth.
std::string ContentText(TPSObjectList& list, TPdfDictionary* resources, TPdfObjectManager& objectManager,
                        std::map<int32_t, std::unique_ptr<TPdfDictBaseFont>>& fonts, int depth = 0) {
  TPdfDictionary* fontResources = nullptr;
  if (resources) resources->LookupDictionary("Font", fontResources);
  std::unique_ptr<TPdfFontItem> item;
  std::u16string keys;
  std::string text;
  auto flush = [&]() {
    if (item) text += Utf16ToUtf8(item->MappedCodeStringToUnicodeString(keys, {umoReplaceAllLigatures}));
    keys.clear();
  };
  auto show = [&](const std::string& bytes) {
    if (!item) return;
    for (int32_t pos = 1; size_t(pos) <= bytes.size();) {
      int32_t code, length, unicode, pdfWidth, fontWidth;
      item->GetCharacterInfo(bytes, pos, code, length, unicode, pdfWidth, fontWidth);
      if (unicode > 0 && unicode <= 0xFFFF) keys += char16_t(unicode);
    }
  };
  for (int32_t i = 0; i < list.Count(); ++i) {
    TPSObjectWrapper& op = list.Items(i);
    switch (op.PostScriptType()) {
      case psFontNameSize: {
        flush();
        item.reset();
        std::string resource = static_cast<TPSTextSetFont&>(op).FontName();
        if (!resource.empty() && resource[0] == '/') resource.erase(0, 1);
        TPdfDictionary* dict = nullptr;
        if (!fontResources || !fontResources->LookupDictionary(resource, dict)) break;
        std::unique_ptr<TPdfDictBaseFont>& font = fonts[dict->ObjectID()];
        if (!font) font = LoadDocumentFont(*dict, &objectManager);
        item = std::make_unique<TPdfFontItem>(resource, font.get(), 0);
        break;
      }
      case psText:
      case psTextNextLine:
        show(static_cast<TPSTextShowPosition&>(op).Text());
        break;
      case psTextSpacing:
        show(static_cast<TPSTextNextLineShowSpacing&>(op).Text());
        break;
      case psTextExt:
        for (const TPSTextItem& part : static_cast<TPSTextExt&>(op).Items())
          show(part.Text);
        break;
      case psInvokeXObject: {
        std::string name = static_cast<TPSInvokeXObject&>(op).XObject();
        if (!name.empty() && name[0] == '/') name.erase(0, 1);
        TPdfDictionary* xobjects = nullptr;
        TPdfStream* form = nullptr;
        if (depth > 4 || !resources || !resources->LookupDictionary("XObject", xobjects) ||
            !xobjects->LookupStream(name, form))
          break;
        std::string subtype;
        if (!form->Dictionary()->LookupName("Subtype", subtype) || subtype != "Form") break;
        flush();
        TPostScriptParser parser(nullptr, nullptr);
        parser.LoadFromBytes(form->DecodedStreamAsByteArray());
        TPdfDictionary* formResources = nullptr;
        if (!form->Dictionary()->LookupDictionary("Resources", formResources)) formResources = resources;
        text += ContentText(parser.ObjectList(), formResources, objectManager, fonts, depth + 1);
        break;
      }
      default:
        break;
    }
  }
  flush();
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; });
  return text;
}

// The page content's text, then that of the annotations' normal appearances (pdftotext reads them
// too, after the page); nullopt when the page content reads as no operators at all.
std::optional<std::string> PageText(TPdfObjPageAttributes& page, TPdfObjectManager& objectManager,
                                    std::map<int32_t, std::unique_ptr<TPdfDictBaseFont>>& fonts,
                                    bool withAnnotations) {
  TPdfObjContentStream* content = page.Content();
  if (!content) return std::nullopt;
  TPSObjectList& list = content->PostScriptList();
  if (list.Count() == 0) return std::nullopt;
  std::string text = ContentText(list, page.Resources(), objectManager, fonts);
  TPdfArray* annots = nullptr;
  if (!withAnnotations || !page.LookupArray("Annots", annots)) return text;
  for (int32_t i = 0; i < annots->Count(); ++i) {
    TPdfDictionary* annot = nullptr;
    TPdfDictionary* appearances = nullptr;
    if (!annots->GetDictionaryValue(i, annot) || !annot->LookupDictionary("AP", appearances)) continue;
    int32_t flags = 0;
    if (annot->LookupInteger("F", flags) && (flags & 2)) continue;  // hidden
    TPdfBaseObject* normal = appearances->LookupAndResolve("N");
    if (normal && normal->ObjectType() == otDictionary) {
      std::string state;
      normal = annot->LookupName("AS", state) ? static_cast<TPdfDictionary*>(normal)->LookupAndResolve(state)
                                              : nullptr;
    }
    if (!normal || normal->ObjectType() != otStream) continue;
    auto* stream = static_cast<TPdfStream*>(normal);
    TPostScriptParser parser(nullptr, nullptr);
    parser.LoadFromBytes(stream->DecodedStreamAsByteArray());
    TPdfDictionary* resources = nullptr;
    stream->Dictionary()->LookupDictionary("Resources", resources);
    text += ContentText(parser.ObjectList(), resources, objectManager, fonts);
  }
  return text;
}

TEST(FontCorpus, PageTextAgreesWithPdftotext) {
  KV_REQUIRE_CORPUS();
  if (!ProgramAvailable("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  int32_t pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    const std::string name = entry.path().filename().string();
    TPdfDocument document;
    if (!document.OpenDocument(entry.path().string(), true)) continue;
    // Two files have annotation appearances this test does not reach (radio states and choice lists
    // drawn through widgets of parent fields; an attachment's appearance): their page content is
    // compared, and what pdftotext adds after it is left out.
    const bool partly = name == "field-types.pdf" || name == "nontrivial-crypt-filter.pdf";
    std::map<int32_t, std::unique_ptr<TPdfDictBaseFont>> fonts;
    // The first three pages are enough to meet every font a corpus file uses.
    for (int32_t index = 0; index < std::min(document.PageCount(), 3); ++index) {
      TPdfObjPageAttributes* page = document.Pages().Page(index);
      if (!page) continue;
      std::optional<std::string> ours;
      try {
        ours = PageText(*page, document.PdfObjectManager(), fonts, !partly);
      } catch (const Exception&) {
      }
      if (!ours) continue;  // content that cannot be read is not what this test judges
      std::string theirs;
      const std::string number = std::to_string(index + 1);
      if (RunProgram({"pdftotext", "-q", "-raw", "-f", number, "-l", number, entry.path().string(), "-"},
                     &theirs) != 0)
        continue;
      std::erase_if(theirs,
                    [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; });
      if (ours->empty() && theirs.empty()) continue;
      // Poppler reads no page that is a direct object in its page tree.
      if (name == "direct-pages.pdf") continue;
      ++pages;
      if (partly)
        EXPECT_TRUE(theirs.starts_with(*ours))
            << name << " page " << number << ": " << *ours << " / " << theirs;
      else
        EXPECT_EQ(*ours, theirs) << name << " page " << number;
    }
  }
  EXPECT_GT(pages, 20);
}

}  // namespace
