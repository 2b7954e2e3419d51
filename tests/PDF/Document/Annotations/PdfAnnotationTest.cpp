// Typed annotation dictionaries: the factory's class choice (through the parser hook), the clone's
// class choice, the typed reads and their defaults, field hierarchies with loops, and signature fields.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Libraries/PDF/Document/Annotations/PPKAppearance.h"
#include "Libraries/PDF/Document/Annotations/PdfAnnotation.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/PdfParseSupport.h"

namespace {

// An annotation parsed from PDF text with the factory registered.
std::unique_ptr<TPdfCustomAnnotationDictionary> Annotation(std::string_view text) {
  // Registration has to come before the parse, because the class is chosen while the dictionary is
  // being built. Repeating it in each helper and test lets any test run alone or in any order.
  RegisterAnnotationClasses();
  std::unique_ptr<TPdfBaseObject> object = ParsePdfObject(text);
  auto* typed = dynamic_cast<TPdfCustomAnnotationDictionary*>(object.get());
  // On a failed cast the unique_ptr still owns the parsed object and frees it, so the caller gets
  // only a null pointer to check.
  if (!typed) return nullptr;
  // Ownership is given up only after the cast has succeeded, so exactly one unique_ptr owns the
  // object at the end.
  object.release();
  return std::unique_ptr<TPdfCustomAnnotationDictionary>(typed);
}

// typeid on the dereferenced pointer gives the dynamic type, so the tests compare exact classes. A
// dynamic_cast would also accept a derived class and hide a wrong choice by the factory.
std::string ClassOf(const TPdfBaseObject* object) {
  return object ? typeid(*object).name() : "null";
}

// type_info names differ between compilers, so this string is only good for comparing with
// ClassOf, never with a literal.
template <class T>
std::string Class() {
  return typeid(T).name();
}

}  // namespace

TEST(PdfAnnotationTest, FactoryChoosesClassBySubtypeAndFieldType) {
  struct TCase {
    const char* Text;
    std::string Class;
    TPdfAnnotationType Type;
  };
  // Class and Type are checked separately because one does not follow from the other: /Text gets
  // its own class yet reports atUnknown, while a /tx widget reports atTextComment. The rows also
  // fix the lookup rules. Values match in any letter case, /SubType is read when /Subtype is
  // missing or, as with the number 5, not a name, and a string such as (Tx) does not count as a
  // field type.
  const TCase cases[] = {
      {"<</Type/Annot/Subtype/Text>>", Class<TPdfTextAnnotationDictionary>(), atUnknown},
      {"<</Type/Annot/Subtype/text>>", Class<TPdfTextAnnotationDictionary>(), atUnknown},
      {"<</Type/Annot/Subtype/FreeText>>", Class<TPdfTextAnnotationDictionary>(), atUnknown},
      {"<</Type/Annot/SubType/Link>>", Class<TPdfLinkAnnotationDictionary>(), atLink},
      {"<</Type/Annot/Subtype 5/SubType/LINK>>", Class<TPdfLinkAnnotationDictionary>(), atLink},
      {"<</Type/Annot/Subtype/3D>>", Class<TPdf3DAnnotationDictionary>(), at3D},
      {"<</Type/Annot/Subtype/Screen>>", Class<TPdfScreenAnnotationDictionary>(), atScreen},
      {"<</Type/Annot/Subtype/RichMedia>>", Class<TPdfRichMediaAnnotationDictionary>(), atRichMedia},
      {"<</Type/Annot/Subtype/Square>>", Class<TPdfCustomAnnotationDictionary>(), atUnknown},
      {"<</Type/Annot>>", Class<TPdfCustomAnnotationDictionary>(), atUnknown},
      {"<</Type/Annot/Subtype/Widget/FT/Btn>>", Class<TPdfButtonFieldDictionary>(), atUnknown},
      {"<</Type/Annot/Subtype/Widget/FT/tx>>", Class<TPdfTextFieldDictionary>(), atTextComment},
      {"<</Type/Annot/Subtype/Widget/FT/Ch>>", Class<TPdfChoiceFieldDictionary>(), atUnknown},
      {"<</Type/Annot/Subtype/Widget/FT/Sig>>", Class<TPdfSignatureFieldDictionary>(), atWidget},
      {"<</Type/Annot/Subtype/Widget/FT/3D>>", Class<TPdf3DFieldDictionary>(), at3D},
      {"<</Type/Annot/Subtype/Widget/FT/Xx>>", Class<TPdfCustomFieldDictionary>(), atUnknown},
      {"<</Type/Annot/Subtype/Widget/FT(Tx)>>", Class<TPdfCustomFieldDictionary>(), atUnknown},
      {"<</Type/Annot/Subtype/Widget>>", Class<TPdfCustomFieldDictionary>(), atUnknown},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto annotation = Annotation(c.Text);
    // A fatal check, since the following lines dereference the pointer.
    ASSERT_NE(annotation, nullptr);
    EXPECT_EQ(ClassOf(annotation.get()), c.Class);
    EXPECT_EQ(annotation->AnnotationType(), c.Type);
  }
  // Only /Type /Annot exactly goes to the factory.
  RegisterAnnotationClasses();
  // Unlike the subtype values above, the /Type value is case-sensitive. The temporary unique_ptr
  // lives until the end of the full expression, so ClassOf still reads a live object.
  EXPECT_EQ(ClassOf(ParsePdfObject("<</Type/annot/Subtype/Link>>").get()), Class<TPdfDictionary>());
}

TEST(PdfAnnotationTest, FactoryCopiesEntriesAndNumbersAndSetsParserProgress) {
  RegisterAnnotationClasses();
  TMemoryStream stream{std::string_view("<</Type/Annot/Subtype/Link/Rect[0 0 10 10]>>")};
  TPdfTokenizer tokenizer(&stream);
  auto progress = std::make_shared<TPdfProgressObject>();
  // The hub is handed over before loading, since the dictionary receives it while it is being
  // created. The check below compares the pointers, so it must be this very hub and not a new one.
  tokenizer.SetProgress(progress);
  std::unique_ptr<TPdfBaseObject> object = tokenizer.LoadCurrentObject(7, 2, lcNormal, nullptr);
  auto* link = dynamic_cast<TPdfLinkAnnotationDictionary*>(object.get());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Progress(), progress);
  // /Type, /Subtype and /Rect make three entries; the array counts once, whatever its length.
  EXPECT_EQ(link->Count(), 3);

  // The second route to the factory: called directly, without a parser. The source has no /Type
  // here, and its object and generation numbers must reach the new dictionary.
  TPdfDictionary source;
  source.AddName("Subtype", "Text");
  source.SetID(12, 3);
  auto copy = CreateAnnotationDictionary(source, nullptr, nullptr);
  EXPECT_EQ(copy->ObjectID(), 12);
  EXPECT_EQ(copy->GenerationID(), 3);
  EXPECT_NE(copy->Progress(), nullptr);  // an own hub when nobody gave one
}

TEST(PdfAnnotationTest, CloneChoosesClassBySubtypeAndOwnFieldTypeOnly) {
  struct TCase {
    const char* Text;
    std::string Class;
  };
  // 3D, Screen and RichMedia lose their special class when cloned, although the factory gives them
  // one. Code that casts a clone to such a class gets null, so it has to work through the entries
  // instead.
  const TCase cases[] = {
      {"<</Type/Annot/Subtype/FreeText>>", Class<TPdfTextAnnotationDictionary>()},
      {"<</Type/Annot/Subtype/Link>>", Class<TPdfLinkAnnotationDictionary>()},
      {"<</Type/Annot/Subtype/3D>>", Class<TPdfCustomAnnotationDictionary>()},
      {"<</Type/Annot/Subtype/Screen>>", Class<TPdfCustomAnnotationDictionary>()},
      {"<</Type/Annot/Subtype/RichMedia>>", Class<TPdfCustomAnnotationDictionary>()},
      {"<</Type/Annot/Subtype/Widget/FT/Sig/T(s)>>", Class<TPdfSignatureFieldDictionary>()},
      {"<</Type/Annot/Subtype/Widget/FT/Ch>>", Class<TPdfChoiceFieldDictionary>()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto annotation = Annotation(c.Text);
    ASSERT_NE(annotation, nullptr);
    annotation->SetID(4, 0);
    std::unique_ptr<TPdfCustomAnnotationDictionary> clone = annotation->Clone();
    EXPECT_EQ(ClassOf(clone.get()), c.Class);
    // The written form must be equal even where the clone's class differs from the original's, so
    // no entry is lost with the class.
    EXPECT_EQ(clone->AsString(), annotation->AsString());
    EXPECT_EQ(clone->ObjectID(), 4);
  }
}

// A document to hang field hierarchies in: references in the factory's source resolve through it.
class PdfAnnotationFieldTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture and so a new, empty document; object numbers from one test mean
  // nothing in another.
  void SetUp() override {
    RegisterAnnotationClasses();
    manager_ = CreatePdfObjectManager();
    manager_->NewDocument();
  }

  // A new indirect dictionary parsed from text.
  std::unique_ptr<TPdfReference> AddObject(std::string_view text) {
    // The manager takes ownership of the parsed object. The caller keeps only the reference, whose
    // numbers lead back to the object through Object().
    std::unique_ptr<TPdfBaseObject> object = ParsePdfObject(text);
    return manager_->AddObjectRef(std::move(object));
  }
  // Neither the lookup nor the cast is checked, so pass only references to dictionaries that were
  // added to manager_ before.
  TPdfDictionary& Object(const TPdfReference& reference) {
    return *static_cast<TPdfDictionary*>(
        manager_->GetObjectByID(reference.ObjectID(), reference.GenerationID()));
  }
  // A widget with the entries of extra, whose /Parent is parent.
  std::unique_ptr<TPdfCustomAnnotationDictionary> Widget(const TPdfReference& parent,
                                                         std::string_view extra = "<<>>") {
    // The texts passed as extra have no /Type, so the parser returns a plain dictionary. The class
    // is chosen only by the factory call at the end.
    std::unique_ptr<TPdfBaseObject> widget = ParsePdfObject(extra);
    auto& dictionary = static_cast<TPdfDictionary&>(*widget);
    dictionary.AddName("Type", "Annot");
    dictionary.AddName("Subtype", "Widget");
    // /Parent must be in the source before the factory runs, because an inherited /FT is found
    // through it.
    dictionary.AddReferenceCopy("Parent", parent);
    return CreateAnnotationDictionary(dictionary, manager_.get(), nullptr);
  }

  // Annotations made in a test body are locals and die before the fixture, so the manager outlives
  // everything that resolves references through it.
  std::unique_ptr<TPdfObjectManager> manager_;
};

TEST_F(PdfAnnotationFieldTest, FieldTypeIsInheritedThroughTheParentChain) {
  auto grandParent = AddObject("<</FT/Tx/T(person)>>");
  auto parent = manager_->AddObjectRef(std::make_unique<TPdfDictionary>());
  // The middle dictionary has no /FT of its own, so the nested widget finds /Tx only after two
  // steps: widget to parent, parent to grandParent.
  Object(*parent).AddReferenceCopy("Parent", *grandParent);

  auto direct = Widget(*grandParent);
  EXPECT_EQ(ClassOf(direct.get()), Class<TPdfTextFieldDictionary>());
  auto nested = Widget(*parent);
  EXPECT_EQ(ClassOf(nested.get()), Class<TPdfTextFieldDictionary>());
  // The clone sees only the object's own /FT.
  EXPECT_EQ(ClassOf(direct->Clone().get()), Class<TPdfCustomFieldDictionary>());
  // FieldType() also reads only the object's own entry. A field can therefore be a text field by
  // class and still report ftUnknown when its /FT is inherited.
  EXPECT_EQ(static_cast<TPdfCustomFieldDictionary*>(direct.get())->FieldType(), ftUnknown);
}

TEST_F(PdfAnnotationFieldTest, ParentLoopsEndTheWalks) {
  // Both objects must exist before they can name each other, so the first is added empty and
  // linked afterwards.
  auto first = manager_->AddObjectRef(std::make_unique<TPdfDictionary>());
  auto second = AddObject("<<>>");
  Object(*second).AddReferenceCopy("Parent", *first);
  Object(*first).AddReferenceCopy("Parent", *second);

  // No dictionary in the loop has an /FT, so the search cannot end by finding one; it has to
  // notice the loop and fall back to the general field class.
  auto field = Widget(*first);
  EXPECT_EQ(ClassOf(field.get()), Class<TPdfCustomFieldDictionary>());

  // With its own /FT the field gets its class at once, which leaves the search for /V as the walk
  // that meets the loop. It must end with null.
  TPdfDictionary signature;
  signature.AddName("Subtype", "Widget");
  signature.AddName("FT", "Sig");
  signature.AddReferenceCopy("Parent", *first);
  auto sigField = CreateAnnotationDictionary(signature, manager_.get(), nullptr);
  EXPECT_EQ(static_cast<TPdfSignatureFieldDictionary&>(*sigField).SignatureDictionary(), nullptr);

  // A widget that is its own parent.
  auto self = manager_->AddObjectRef(std::make_unique<TPdfDictionary>());
  // The shortest loop: the source given to the factory is the same object its /Parent leads to, so
  // the chain is back at its start after one step.
  Object(*self).AddName("Subtype", "Widget");
  Object(*self).AddReferenceCopy("Parent", *self);
  EXPECT_EQ(ClassOf(CreateAnnotationDictionary(Object(*self), manager_.get(), nullptr).get()),
            Class<TPdfCustomFieldDictionary>());
}

TEST_F(PdfAnnotationFieldTest, SignatureDictionaryComesFromFieldOrItsParents) {
  auto value = AddObject("<</Type/Sig/Filter/Adobe.PPKLite/Contents<00ff>>>");
  auto parent = AddObject("<</FT/Sig/T(sig)>>");
  Object(*parent).AddReferenceCopy("V", *value);
  auto grandChild = AddObject("<<>>");
  Object(*grandChild).AddReferenceCopy("Parent", *parent);

  auto field = Widget(*grandChild, "<</FT/Sig/V 5>>");  // a /V that is no dictionary is passed over
  auto& signature = dynamic_cast<TPdfSignatureFieldDictionary&>(*field);
  // Comparing addresses shows that the result is the manager's own object and not a copy. The way
  // there is field, grandChild, parent, then the parent's /V reference.
  EXPECT_EQ(signature.SignatureDictionary(), &Object(*value));

  // The field's own /V wins over the one the parents offer. The parent's signature has no /Name,
  // so reading "own" can only come from the direct dictionary.
  auto own = Widget(*grandChild, "<</FT/Sig/V<</Type/Sig/Name(own)>>>>");
  std::string name;
  ASSERT_NE(dynamic_cast<TPdfSignatureFieldDictionary&>(*own).SignatureDictionary(), nullptr);
  dynamic_cast<TPdfSignatureFieldDictionary&>(*own).SignatureDictionary()->LookupString("Name", name);
  EXPECT_EQ(name, "own");
}

TEST_F(PdfAnnotationFieldTest, SignatureAppearanceFindsNormalStreamOnce) {
  auto stream = std::make_unique<TPdfStream>();
  // The plain pointer is taken before the move, since the manager owns the stream afterwards; it
  // serves only to compare identity.
  TPdfStream* streamObject = stream.get();
  auto streamRef = manager_->AddObjectRef(std::move(stream));
  // A dictionary of appearance states: /AS names the key, here On, under which the normal stream
  // is found. It also stands in as the widget's /Parent, where it has no effect because it holds
  // neither /FT nor /V.
  auto states = AddObject("<<>>");
  Object(*states).AddReferenceCopy("On", *streamRef);

  auto field = Widget(*states, "<</FT/Sig/AS/On>>");
  // /AP is added after the field was created, so the appearance has to be looked up when
  // Appearance() is called and not in the constructor.
  field->AddDictionary("AP")->AddReferenceCopy("N", *states);
  auto& signature = dynamic_cast<TPdfSignatureFieldDictionary&>(*field);
  TPdfAppearance* appearance = signature.Appearance();
  ASSERT_NE(appearance, nullptr);
  EXPECT_EQ(appearance->AppearanceStream(), streamObject);
  // IsEmpty() is true although a stream was found, so it cannot be used to ask whether there is
  // one; AppearanceStream() answers that.
  EXPECT_TRUE(appearance->IsEmpty());
  EXPECT_EQ(appearance->Progress(), signature.Progress());
  // The second call returns the same object, so pointers to it stay comparable and the lookup is
  // not repeated.
  EXPECT_EQ(signature.Appearance(), appearance);

  // Here /N is the stream itself, so no /AS is needed to choose it.
  auto direct = Widget(*states, "<</FT/Sig>>");
  direct->AddDictionary("AP")->AddReferenceCopy("N", *streamRef);
  EXPECT_EQ(dynamic_cast<TPdfSignatureFieldDictionary&>(*direct).Appearance()->AppearanceStream(),
            streamObject);
  // Without /AP a signature field still returns an appearance object, only with a null stream.
  // Callers test the stream, not the appearance.
  EXPECT_EQ(dynamic_cast<TPdfSignatureFieldDictionary&>(*Widget(*states, "<</FT/Sig>>"))
                .Appearance()
                ->AppearanceStream(),
            nullptr);
}

TEST(PdfAnnotationTest, AnnotationFlagsAndCommonReads) {
  struct TFlagCase {
    int32_t F;
    TPdfAnnotationFlags Flags;
  };
  // Bits without a flag are dropped: 768 is 512 + 256, and only 256 has a flag, afToggleNoView.
  // 1023 sets the ten lowest bits but yields nine flags, and -1, with all bits set, yields the
  // same nine.
  const TFlagCase flagCases[] = {
      {4, {afPrint}},
      {768, {afToggleNoView}},
      {1023,
       {afInvisible, afHidden, afPrint, afNoZoom, afNoRotate, afNoView, afReadOnly, afLocked,
        afToggleNoView}},
      {-1,
       {afInvisible, afHidden, afPrint, afNoZoom, afNoRotate, afNoView, afReadOnly, afLocked,
        afToggleNoView}},
  };
  for (const TFlagCase& c : flagCases) {
    auto annotation = Annotation("<</Type/Annot/F " + std::to_string(c.F) + ">>");
    EXPECT_EQ(annotation->Flags(), c.Flags) << c.F;
  }

  // Each entry has the wrong type or length: a name for /F, two numbers for /Rect, a number for
  // /AP, a string for /AS. Such entries read as the default, just like missing ones, and nothing
  // is thrown.
  auto plain = Annotation("<</Type/Annot/F/Print/Rect[10 20]/AP 3/AS(On)>>");
  EXPECT_TRUE(plain->Flags().Empty());
  EXPECT_EQ(plain->Rect(), TPdfRect{});
  EXPECT_EQ(plain->LastModified(), kNullDateTime);
  EXPECT_EQ(plain->Appearance(), nullptr);
  EXPECT_EQ(plain->NormalAppearance(), nullptr);
  EXPECT_EQ(plain->AppearenceState(), "");

  auto full = Annotation(
      "<</Type/Annot/Rect[100 200 50 20]/M(D:20240131120000Z)/AP<</N<</On 1/Off 2>>/D 7>>/AS/On>>");
  // The corners are put in order, smaller values first: x 100 and 50 become 50 and 100, y 200 and
  // 20 become 20 and 200.
  EXPECT_EQ(full->Rect(), (TPdfRect{50, 20, 100, 200}));
  EXPECT_EQ(full->LastModified(),
            std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} + std::chrono::hours{12});
  ASSERT_NE(full->NormalAppearance(), nullptr);
  // The /N entry comes back as it stands. /AS /On does not select from it; that would have given
  // the number 1 instead of the dictionary.
  EXPECT_EQ(full->NormalAppearance()->ObjectType(), otDictionary);
  EXPECT_EQ(full->DownAppearance()->ObjectType(), otNumber);
  EXPECT_EQ(full->RolloverAppearance(), nullptr);
  EXPECT_EQ(full->AppearenceState(), "On");
}

TEST(PdfAnnotationTest, BorderStyleIsReadAnewAndKeptWithoutBS) {
  auto annotation = Annotation("<</Type/Annot/BS<</W 3/S/D/D[3 2]>>>>");
  EXPECT_EQ(annotation->BorderStyle().LineWidth(), 3.0);
  EXPECT_EQ(annotation->BorderStyle().BorderStyle(), absDashed);
  EXPECT_TRUE(annotation->BorderStyle().DashArray().Pattern.empty());

  // Removing /BS does not reset the style: the last one read stays until another /BS replaces it.
  annotation->DeleteKey("BS");
  EXPECT_EQ(annotation->BorderStyle().BorderStyle(), absDashed);  // kept

  // Each row starts from what the row before left behind. After /U has given underline, /d must
  // give solid, which shows that an unknown style is reset to the default and that letter case
  // matters here.
  const std::pair<const char*, TPdfBorderStyle> styles[] = {
      {"/S/B", absBeveled}, {"/S/I", absInset}, {"/S/U", absUnderline}, {"/S/d", absSolid}, {"", absSolid}};
  for (const auto& [entry, style] : styles) {
    annotation->Add("BS", ParsePdfObject(std::string("<<") + entry + ">>"));
    EXPECT_EQ(annotation->BorderStyle().BorderStyle(), style) << entry;
    // The width goes back to 1.0 when /W is missing, so the 3 read at the start of the test does
    // not linger.
    EXPECT_EQ(annotation->BorderStyle().LineWidth(), 1.0);
  }
}

TEST(PdfAnnotationTest, TextAndLinkReads) {
  auto note =
      dynamic_cast<TPdfTextAnnotationDictionary*>(Annotation("<</Type/Annot/Subtype/Text>>").release());
  ASSERT_NE(note, nullptr);
  // The owner frees the object that was released above; note stays as a plain pointer for the
  // reads.
  std::unique_ptr<TPdfTextAnnotationDictionary> owner(note);
  EXPECT_EQ(note->IconName(), "Note");
  EXPECT_FALSE(note->Open());
  EXPECT_EQ(note->Contents(), "");
  // FEFF marks big-endian UTF-16; the units after it are 00FC, three letters, a space and 263A.
  // The entries are added after the first reads, so the getters must read the dictionary anew on
  // each call.
  note->Add("Contents", ParsePdfObject("<FEFF00FC0062006500720020263A>"));
  note->AddBoolean("Open", true);
  note->AddName("Name", "Comment");
  // The text comes back as UTF-8: 00FC becomes C3 BC and 263A becomes E2 98 BA. The literal is
  // split because the b after \xBC would otherwise be taken as a further hex digit.
  EXPECT_EQ(note->Contents(),
            "\xC3\xBC"
            "ber \xE2\x98\xBA");
  EXPECT_TRUE(note->Open());
  EXPECT_EQ(note->IconName(), "Comment");

  struct TLinkCase {
    const char* Text;
    const char* Link;
  };
  // A /Dest wins over the action and keeps the slash of its name. Of the actions shown, only /URI
  // yields text; a /GoTo reads as empty, the same as no link at all.
  const TLinkCase links[] = {
      {"<</Type/Annot/Subtype/Link/A<</S/URI/URI(http://example.org/a)>>>>", "http://example.org/a"},
      {"<</Type/Annot/Subtype/Link/A<</S/GoTo/D[3 0 R/Fit]>>>>", ""},
      {"<</Type/Annot/Subtype/Link/Dest/Chapter1/A<</S/URI/URI(u)>>>>", "/Chapter1"},
      {"<</Type/Annot/Subtype/Link>>", ""},
  };
  for (const TLinkCase& c : links) {
    auto link = Annotation(c.Text);
    EXPECT_EQ(static_cast<TPdfLinkAnnotationDictionary&>(*link).Link(), c.Link) << c.Text;
  }
}

TEST(PdfAnnotationTest, HighlightingFromNameOrInteger) {
  // A missing /H means invert, but one of the wrong type, like the string (P), means none.
  // Integers are accepted too: 2 gives push and 9 gives none, yet 259 gives toggle, so a large
  // number is not simply rejected.
  const std::pair<const char*, TPdfHighLightMode> cases[] = {
      {"", hmInvert},     {"/H/N", hmNone}, {"/H/I", hmInvert},   {"/H/O", hmInvert}, {"/H/P", hmPush},
      {"/H/T", hmToggle}, {"/H 2", hmPush}, {"/H 259", hmToggle}, {"/H 9", hmNone},   {"/H(P)", hmNone},
  };
  for (const auto& [entry, mode] : cases) {
    auto link = Annotation(std::string("<</Type/Annot/Subtype/Link") + entry + ">>");
    EXPECT_EQ(static_cast<TPdfLinkAnnotationDictionary&>(*link).Highlighting(), mode) << entry;
    // Link annotations and form fields each have their own Highlighting(), and both must give the
    // same answer for the same entry.
    auto field = Annotation(std::string("<</Type/Annot/Subtype/Widget/FT/Btn") + entry + ">>");
    EXPECT_EQ(static_cast<TPdfCustomFieldDictionary&>(*field).Highlighting(), mode) << entry;
  }
}

TEST(PdfAnnotationTest, FieldReads) {
  auto empty = Annotation("<</Type/Annot/Subtype/Widget/FT/Tx>>");
  auto& text = dynamic_cast<TPdfTextFieldDictionary&>(*empty);
  EXPECT_EQ(text.FieldType(), ftText);
  EXPECT_EQ(text.PartialFieldName(), "");
  EXPECT_EQ(text.MappingName(), "");
  EXPECT_TRUE(text.FieldFlags().Empty());
  EXPECT_EQ(text.Alignment(), taLeftJustify);
  EXPECT_EQ(text.DefaultAppearance(), "");
  EXPECT_EQ(text.FieldValue(), "");
  EXPECT_FALSE(text.MultiLine());
  EXPECT_FALSE(text.IsPassword());
  EXPECT_EQ(text.MaxLen(), 0);
  // Resources() can be used without a null check even when the field has no entry for it.
  EXPECT_EQ(text.Resources().FontName(), "");

  auto full = Annotation(
      "<</Type/Annot/Subtype/Widget/FT/Tx/T<FEFF004E0061006D0065>/TM(export)/M(D:2020)/Ff 12291/Q 1"
      "/DA(/Helv 10 Tf 0 g)/V(M\374ller)/MaxLen 20>>");
  auto& filled = dynamic_cast<TPdfTextFieldDictionary&>(*full);
  EXPECT_EQ(filled.PartialFieldName(), "Name");
  EXPECT_EQ(filled.MappingName(), "export");
  // 12291 is 8192 + 4096 + 2 + 1. The 1 and 2 become ffReadOnly and ffRequired; 4096 and 8192 do
  // not appear in this set and are asked through MultiLine() and IsPassword().
  EXPECT_EQ(filled.FieldFlags(), (TPdfFieldFlags{ffReadOnly, ffRequired}));
  EXPECT_TRUE(filled.MultiLine());
  EXPECT_TRUE(filled.IsPassword());
  EXPECT_EQ(filled.Alignment(), taCenter);
  EXPECT_EQ(filled.DefaultAppearance(), "/Helv 10 Tf 0 g");
  // The octal escape puts the single byte FC into the PDF text. Without a FEFF mark it is read as
  // an 8-bit character and returned as the two UTF-8 bytes C3 BC.
  EXPECT_EQ(filled.FieldValue(), "M\xC3\xBCller");
  EXPECT_EQ(filled.MaxLen(), 20);

  // Values outside the known range, such as 7, fall back to left alignment.
  const std::pair<int32_t, TFieldAlignment> alignments[] = {
      {2, taRightJustify}, {7, taLeftJustify}, {0, taLeftJustify}};
  for (const auto& [q, alignment] : alignments) {
    auto field = Annotation("<</Type/Annot/Subtype/Widget/FT/Ch/Q " + std::to_string(q) + "/V(b)/Ff 4>>");
    auto& choice = dynamic_cast<TPdfChoiceFieldDictionary&>(*field);
    EXPECT_EQ(choice.Alignment(), alignment) << q;
    // The text has no /DV; the value b comes from /V.
    EXPECT_EQ(choice.DefaultValue(), "b");
    EXPECT_EQ(choice.FieldFlags(), TPdfFieldFlags{ffNoExport});
    EXPECT_EQ(choice.FieldType(), ftChoice);
  }

  auto threeD = Annotation("<</Type/Annot/Subtype/Widget/FT/3D/AP<</N 1>>>>");
  // /N is a number and no stream, and here the appearance itself is null. This differs from
  // signature fields, so callers must check the pointer.
  EXPECT_EQ(dynamic_cast<TPdf3DFieldDictionary&>(*threeD).Appearance(), nullptr);
  EXPECT_EQ(dynamic_cast<TPdf3DFieldDictionary&>(*threeD).FieldType(), ft3D);

  auto screen = Annotation("<</Type/Annot/Subtype/Screen/T(title)>>");
  EXPECT_EQ(dynamic_cast<TPdfScreenAnnotationDictionary&>(*screen).Title(), "");
}
