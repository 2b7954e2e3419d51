// The form handler: a form dictionary with default appearance and resources made where a catalog has
// none, existing forms left as they are, and what is marked modified.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Libraries/PDF/Document/Annotations/AcroFormHandler.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/TestSupport.h"

namespace {

// The text must be a dictionary, since the cast is not checked. Ownership passes from the general
// pointer to the typed one.
std::unique_ptr<TPdfDictionary> ParseDictionary(std::string_view text) {
  TMemoryStream stream{text};
  std::unique_ptr<TPdfBaseObject> object = TPdfTokenizer(&stream).LoadCurrentObject();
  return std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(object.release()));
}

class AcroFormHandlerTest : public ::testing::Test {
 protected:
  // Every test starts with a new empty document. The event is connected after NewDocument, so the
  // count covers only what happens later.
  void SetUp() override {
    manager_ = CreatePdfObjectManager();
    manager_->NewDocument();
    manager_->OnModified = [this](TObject*) { ++modifiedEvents_; };
  }

  // The font dictionary the form's /DR names under key, which must be an indirect object.
  TPdfDictionary* IndirectFont(TPdfDictionary& form, const char* key) {
    TPdfDictionary* resources = nullptr;
    TPdfDictionary* fonts = nullptr;
    TPdfReference* reference = nullptr;
    TPdfDictionary* font = nullptr;
    // The same key is looked up twice on purpose: LookupReference accepts only an indirect entry,
    // and LookupDictionary then follows it. A font written directly into /Font gives null.
    if (!form.LookupDictionary("DR", resources) || !resources->LookupDictionary("Font", fonts) ||
        !fonts->LookupReference(key, reference) || !fonts->LookupDictionary(key, font))
      return nullptr;
    return font;
  }

  std::unique_ptr<TPdfObjectManager> manager_;
  int modifiedEvents_ = 0;
};

}  // namespace

// Asking for the form is what creates it. The test then follows the new form from the catalog down
// to its fonts and asks again to see that nothing is added twice.
TEST_F(AcroFormHandlerTest, DocumentWithoutFormGetsOneWithDefaultAppearanceAndFonts) {
  TPdfAcroFormHandler handler;
  // Without a second argument the handler works on the manager's own root object.
  handler.SetCatalog(manager_.get());
  TPdfDictionary* form = handler.AcroFormDictionary();
  ASSERT_NE(form, nullptr);

  TPdfReference* reference = nullptr;
  // The new form is an indirect object, so the catalog must hold a reference and not the
  // dictionary itself.
  ASSERT_TRUE(manager_->GetRootObject()->LookupReference("AcroForm", reference));
  EXPECT_EQ(reference->AsObject(), form);
  // The catalog object in the table carries the form as well: it is what a save writes.
  auto* tableCatalog = static_cast<TPdfDictionary*>(manager_->GetRootReference()->AsObject());
  TPdfDictionary* tableForm = nullptr;
  ASSERT_TRUE(tableCatalog->LookupDictionary("AcroForm", tableForm));
  EXPECT_EQ(tableForm, form);
  EXPECT_TRUE(manager_->IsModified());
  EXPECT_GT(modifiedEvents_, 0);
  EXPECT_TRUE(form->Modified());

  TPdfArray* fields = nullptr;
  ASSERT_TRUE(form->LookupArray("Fields", fields));
  EXPECT_EQ(fields->Count(), 0);
  EXPECT_EQ(fields->ObjectID(), -1);  // direct
  std::string text;
  ASSERT_TRUE(form->LookupString("DA", text));
  // The appearance string uses the font key Helv, so /DR has to provide a font under that key.
  EXPECT_EQ(text, "/Helv 0 Tf 0 g");

  TPdfDictionary* helvetica = IndirectFont(*form, "Helv");
  ASSERT_NE(helvetica, nullptr);
  // The text is compared whole, so the order of the entries counts as well.
  EXPECT_EQ(helvetica->AsString(),
            "<</Type /Font\n/BaseFont /Helvetica\n/Subtype /Type1\n/Encoding /WinAnsiEncoding\n/Ascent 770\n"
            "/Descent -230\n>>");
  TPdfDictionary* dingbats = IndirectFont(*form, "ZaDb");
  ASSERT_NE(dingbats, nullptr);
  EXPECT_EQ(dingbats->AsString(), "<</Type /Font\n/BaseFont /ZapfDingbats\n/Subtype /Type1\n>>");

  // A second call finds everything in place.
  const std::string before = form->AsString();
  EXPECT_EQ(handler.AcroFormDictionary(), form);
  // Equal text shows that the second call neither repeated an entry nor replaced the font
  // references.
  EXPECT_EQ(form->AsString(), before);
  EXPECT_FALSE(handler.NeedAppearances());
}

TEST_F(AcroFormHandlerTest, ExistingFormsAreCompletedOnlyWhereTheyLackSomething) {
  struct TCase {
    const char* Catalog;
    const char* Expected;  // the form afterwards; "*" stands for the new font references
    bool Modified;
  };
  // The /DA entry decides: if it is a string, /DR is not touched. In the fourth case the Arial
  // font under Helv stays and only ZaDb is added. In the last one /DA is a name and /Font a
  // number; both count as missing and are replaced where they stand.
  const TCase cases[] = {
      // /DA present: nothing further, even without /DR.
      {"<</AcroForm<</Fields[]/DA(/Cour 9 Tf)>>>>", "<</Fields []\n/DA (/Cour 9 Tf)\n>>", false},
      {"<</AcroForm<</Fields[]/DA(x)/DR<</Font<</Helv 9 0 R>>>>>>>>",
       "<</Fields []\n/DA (x)\n/DR <</Font <</Helv 9 0 R\n>>\n>>\n>>", false},
      // Only the missing /Fields.
      {"<</AcroForm<</DA(x)>>>>", "<</DA (x)\n/Fields []\n>>", true},
      // /DA missing: /DA, and the fonts /Font lacks.
      {"<</AcroForm<</Fields[1 0 R]/DR<</Font<</Helv<</BaseFont/Arial>>>>>>>>>>",
       "<</Fields [1 0 R]\n/DR <</Font <</Helv <</BaseFont /Arial\n>>\n/ZaDb *\n>>\n>>\n/DA (/Helv 0 Tf 0 "
       "g)\n>>",
       true},
      {"<</AcroForm<</Fields[]/DA/Helv/DR<</Font 4>>>>>>",
       "<</Fields []\n/DA (/Helv 0 Tf 0 g)\n/DR <</Font <</Helv *\n/ZaDb *\n>>\n>>\n>>", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Catalog);
    // Declared before the handler, which works on this catalog without owning it.
    std::unique_ptr<TPdfDictionary> catalog = ParseDictionary(c.Catalog);
    TPdfAcroFormHandler handler;
    handler.SetCatalog(manager_.get(), catalog.get());
    TPdfDictionary* form = handler.AcroFormDictionary();
    TPdfDictionary* direct = nullptr;
    ASSERT_TRUE(catalog->LookupDictionary("AcroForm", direct));
    // A form written directly into the catalog is used where it is and not turned into an indirect
    // object.
    EXPECT_EQ(form, direct);
    std::string text = form->AsString();
    // New fonts are indirect objects with numbers of this document; show them as "*".
    for (const char* key : {"Helv", "ZaDb"}) {
      TPdfDictionary* resources = nullptr;
      TPdfDictionary* fonts = nullptr;
      TPdfReference* reference = nullptr;
      // Number 9 is the reference the second case brings along, so it stays visible. A font
      // written directly is no reference and keeps its text too.
      if (form->LookupDictionary("DR", resources) && resources->LookupDictionary("Font", fonts) &&
          fonts->LookupReference(key, reference) && reference->ObjectID() != 9) {
        const std::string shown = reference->AsString();
        text.replace(text.find(shown), shown.size(), "*");
      }
    }
    EXPECT_EQ(text, c.Expected);
    EXPECT_EQ(catalog->Modified(), c.Modified);
    // The change has to reach both the catalog passed in and the manager, and a complete form must
    // leave both unmarked.
    EXPECT_EQ(manager_->IsModified(), c.Modified);
    // Clears the modified state, so that a case expecting no change cannot fail because of the one
    // before.
    manager_->NewDocument();
  }
}

TEST_F(AcroFormHandlerTest, FormThatIsNoDictionaryIsReplacedAndNeedAppearancesRead) {
  std::unique_ptr<TPdfDictionary> catalog = ParseDictionary("<</Type/Catalog/AcroForm 12>>");
  TPdfAcroFormHandler handler;
  handler.SetCatalog(manager_.get(), catalog.get());
  // Asking for the flag is enough to replace the number 12 by a new form; the checks that follow
  // rely on this call alone.
  EXPECT_FALSE(handler.NeedAppearances());
  TPdfReference* reference = nullptr;
  ASSERT_TRUE(catalog->LookupReference("AcroForm", reference));
  EXPECT_TRUE(catalog->Modified());
  // The document's own catalog copy is changed; the manager's is left to the document's save.
  EXPECT_FALSE(manager_->GetRootObject()->ContainsKey("AcroForm"));

  // The dictionary returned is the live form, and the flag is read anew on each call: it was false
  // above and must be true now.
  handler.AcroFormDictionary()->AddBoolean("NeedAppearances", true);
  EXPECT_TRUE(handler.NeedAppearances());

  TPdfAcroFormHandler unbound;
  // A handler without a catalog has nowhere to put a form, so the call throws instead of returning
  // null.
  EXPECT_THROW(unbound.AcroFormDictionary(), EAssertionFailed);
}

// Other programs read the saved file, so a mistake shared by this library's writer and parser
// would still show.
TEST_F(AcroFormHandlerTest, SavedNewFormCarriesDefaultAppearanceAndFontsForOtherReaders) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  TPdfAcroFormHandler handler;
  handler.SetCatalog(manager_.get());
  // The form has to be requested before saving, because nothing else in this test puts one into
  // the document.
  ASSERT_NE(handler.AcroFormDictionary(), nullptr);
  TScratchDir dir;
  const std::string file = (dir / "form.pdf").string();
  TPdfSaveContext context;
  ASSERT_TRUE(manager_->SaveToFile(file, context));
  // The structure is checked first; reading values from a damaged file would give misleading
  // results.
  ASSERT_EQ(RunProgram({"qpdf", "--check", file}), 0);
  std::string json;
  ASSERT_EQ(RunProgram({"qpdf", "--json", file}, &json), 0);
  WriteBytes(dir / "form.json", json);
  std::string found;
  // In the JSON an indirect object appears as a string such as "5 0 R", and its content is stored
  // under "obj:5 0 R". The helper get follows such strings and returns other values unchanged, so
  // it works for direct and indirect entries alike.
  RunProgram({"python3", "-c",
              "import json,sys\n"
              "q=json.load(open(sys.argv[1]))['qpdf']\n"
              "objs=q[1]\n"
              "def get(v):\n"
              "  return objs['obj:'+v]['value'] if isinstance(v,str) and v.endswith(' R') else v\n"
              "root=get(objs['trailer']['value']['/Root'])\n"
              "form=get(root['/AcroForm'])\n"
              "fonts=get(get(form['/DR'])['/Font'])\n"
              "print(form['/DA'], get(form['/Fields']), get(fonts['/Helv'])['/BaseFont'],"
              " get(fonts['/ZaDb'])['/BaseFont'])",
              (dir / "form.json").string()},
             &found);
  // The prefix "u:" is how qpdf marks text strings in its JSON; [] is the empty field list.
  EXPECT_EQ(found, "u:/Helv 0 Tf 0 g [] /Helvetica /ZapfDingbats\n");
}
