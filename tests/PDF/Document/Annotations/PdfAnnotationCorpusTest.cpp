// Annotations of real forms and link pages through the object manager: every /Type /Annot object comes
// out of the table as the class its /Subtype and field type call for, and its clone, written with the
// object writer and read back, holds what qpdf reads of the object. qpdf and a small Python script
// are the independent side: the script picks the expected classes from qpdf's JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <typeinfo>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Annotations/PdfAnnotation.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/CorpusSupport.h"
#include "support/TestSupport.h"

namespace {

// One line per annotation: "annot N G <factory class> <clone class> <object in PDF syntax>". Text
// strings, which qpdf's JSON gives as text only, become [/KvText <UTF-8 bytes in hex>].
constexpr const char* kAnnotationDumpScript = R"PY(
import json, subprocess, sys
run = subprocess.run(["qpdf", "--json=2", sys.argv[1]], capture_output=True)
objects = json.loads(run.stdout)["qpdf"][1]
def pdf_text(text):
    return "[ /KvText <" + text.encode("utf-8").hex() + "> ]"
def value(key):
    entry = objects.get("obj:" + key)
    return entry.get("value") if entry else None
def subtype(d):
    s = d.get("/Subtype")
    if not (isinstance(s, str) and s.startswith("/")):
        s = d.get("/SubType")
    return s[1:].lower() if isinstance(s, str) and s.startswith("/") else ""
FIELDS = {"btn": "Btn", "tx": "Tx", "ch": "Ch", "sig": "Sig", "3d": "3DField"}
def field_class(ft):
    return FIELDS.get(ft[1:].lower(), "Field") if isinstance(ft, str) and ft.startswith("/") else "Field"
def inherited_ft(d):
    seen = set()
    while isinstance(d, dict) and id(d) not in seen:
        if isinstance(d.get("/FT"), str) and d["/FT"].startswith("/"):
            return d["/FT"]
        seen.add(id(d))
        parent = d.get("/Parent")
        d = value(parent) if isinstance(parent, str) and parent.endswith(" R") else None
    return None
ANNOTS = {"text": "Text", "freetext": "Text", "link": "Link", "3d": "3D", "screen": "Screen",
          "richmedia": "RichMedia"}
for key, entry in objects.items():
    v = entry.get("value")
    if not key.startswith("obj:") or not isinstance(v, dict) or v.get("/Type") != "/Annot":
        continue
    s = subtype(v)
    if s == "widget":
        made, cloned = field_class(inherited_ft(v)), field_class(v.get("/FT"))
    else:
        made = ANNOTS.get(s, "Custom")
        cloned = made if made in ("Text", "Link") else "Custom"
    n, g = key[4:].split()[:2]
    print("annot", n, g, made, cloned, pdf(v))
)PY";

// Translates the class words printed by the script into the names typeid gives, so the test
// compares strings and a mismatch shows both. The keys must cover each word the script can print,
// in its tables as well as its fallbacks "Field" and "Custom": the test looks them up with at(),
// which throws for an unknown one. "3D" is the annotation and "3DField" the widget with that field
// type. The map is built once, on the first call.
const std::map<std::string, std::string>& ClassNames() {
  static const std::map<std::string, std::string> names = {
      {"Text", typeid(TPdfTextAnnotationDictionary).name()},
      {"Link", typeid(TPdfLinkAnnotationDictionary).name()},
      {"3D", typeid(TPdf3DAnnotationDictionary).name()},
      {"Screen", typeid(TPdfScreenAnnotationDictionary).name()},
      {"RichMedia", typeid(TPdfRichMediaAnnotationDictionary).name()},
      {"Custom", typeid(TPdfCustomAnnotationDictionary).name()},
      {"Field", typeid(TPdfCustomFieldDictionary).name()},
      {"Btn", typeid(TPdfButtonFieldDictionary).name()},
      {"Tx", typeid(TPdfTextFieldDictionary).name()},
      {"Ch", typeid(TPdfChoiceFieldDictionary).name()},
      {"Sig", typeid(TPdfSignatureFieldDictionary).name()},
      {"3DField", typeid(TPdf3DFieldDictionary).name()},
  };
  return names;
}

// Reads one object from text and hands it to the caller. Our written clone and qpdf's version both
// pass through here, so a difference found later lies in the two texts and not in how they were
// read.
std::unique_ptr<TPdfBaseObject> ParsePdf(std::string_view text) {
  TMemoryStream stream{text};
  return TPdfTokenizer(&stream).LoadCurrentObject();
}

// Whether our object holds what qpdf read; why says where it differs.
bool SameAsQpdf(const TPdfBaseObject* ours, const TPdfBaseObject* theirs, std::string& why,
                const std::string& path) {
  // A key or element that one side lacks ends up here, with the path that leads to it. Two nulls
  // count as a difference too.
  if (!ours || !theirs) {
    why = path + ": missing";
    return false;
  }
  if (theirs->ObjectType() == otArray) {
    const auto& array = static_cast<const TPdfArray&>(*theirs);
    std::string marker;
    if (array.Count() == 2 && array.GetNameValue(0, marker) && marker == "KvText") {
      const auto& hex = static_cast<const TPdfString&>(*array.Items(1));
      if (ours->ObjectType() == otString &&
          static_cast<const TPdfString&>(*ours).TextAsUnicode() == hex.TextAsByteString())
        return true;
      why = path + ": text " + ours->AsString();
      return false;
    }
  }
  // The casts in the switch rely on both objects being of the same kind.
  if (ours->ObjectType() != theirs->ObjectType()) {
    why = path + ": kind of " + ours->AsString() + " vs " + theirs->AsString();
    return false;
  }
  switch (ours->ObjectType()) {
    case otNumber: {
      // The tolerance is absolute for small numbers and relative above 1: 0.5 may differ by
      // 0.0001, 500 by 0.05.
      const double a = static_cast<const TPdfNumber&>(*ours).AsSingle();
      const double b = static_cast<const TPdfNumber&>(*theirs).AsSingle();
      if (std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b))) return true;
      break;
    }
    case otArray: {
      const auto& a = static_cast<const TPdfArray&>(*ours);
      const auto& b = static_cast<const TPdfArray&>(*theirs);
      // Leaving the switch reports both arrays whole; a difference inside an element returns
      // directly instead, which keeps the longer path, such as "/Rect[2]", in why.
      if (a.Count() != b.Count()) break;
      for (int32_t i = 0; i < a.Count(); ++i)
        if (!SameAsQpdf(a.Items(i), b.Items(i), why, path + "[" + IntToStr(i) + "]")) return false;
      return true;
    }
    case otDictionary: {
      const auto& a = static_cast<const TPdfDictionary&>(*ours);
      const auto& b = static_cast<const TPdfDictionary&>(*theirs);
      // With equal counts it is enough to look up qpdf's keys in ours: an extra key on our side
      // would need another one to be missing. The order of the keys does not matter.
      if (a.Count() != b.Count()) break;
      for (const auto& entry : b.Entries())
        if (!SameAsQpdf(a.Lookup(entry.Key), entry.Value.get(), why, path + "/" + entry.Key)) return false;
      return true;
    }
    // References are compared by their numbers and not followed, so a /Parent and its /Kids
    // pointing at each other cannot cause endless recursion.
    case otReference:
      if (ours->ObjectID() == theirs->ObjectID() && ours->GenerationID() == theirs->GenerationID())
        return true;
      break;
    // Strings that came without the marker are compared byte by byte, with no decoding as text.
    case otString:
      if (static_cast<const TPdfString&>(*ours).TextAsByteString() ==
          static_cast<const TPdfString&>(*theirs).TextAsByteString())
        return true;
      break;
    // Kinds without a case of their own are equal if they are written alike.
    default:
      if (ours->AsString() == theirs->AsString()) return true;
  }
  why = path + ": " + ours->AsString() + " vs " + theirs->AsString();
  return false;
}

// The parameter is the name of a file in the "pdf" folder of the corpus.
class PdfAnnotationCorpusTest : public ::testing::TestWithParam<const char*> {};

}  // namespace

// Runs once for each file: the script lists the annotations with their expected classes, then each
// one is fetched, cloned, written, parsed again and compared with qpdf's reading of the same
// object.
TEST_P(PdfAnnotationCorpusTest, TypedClassesCloneAndWriteWhatQpdfReads) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  const std::string path = (CorpusDir() / "pdf" / GetParam()).string();
  std::string dump;
  // The dump script calls pdf() while it runs but does not define it, so the shared part has to
  // stand in front.
  const std::string script = std::string(kQpdfJsonToPdfSyntax) + kAnnotationDumpScript;
  ASSERT_EQ(RunProgram({"python3", "-c", script, path}, &dump), 0);

  // Done before the first object is fetched, because the test expects the manager to hand out the
  // typed classes.
  RegisterAnnotationClasses();
  auto manager = CreatePdfObjectManager();
  TPasswordHandler passwords;
  ASSERT_TRUE(manager->OpenDocument(path, {}, &passwords, true));

  std::istringstream lines(dump);
  std::string line;
  int annotations = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string tag, made, cloned;
    int32_t number = 0, generation = 0;
    fields >> tag >> number >> generation >> made >> cloned;
    std::string text;
    // What follows the five words is the object itself, spaces included, which is why it is taken
    // with getline and not with >>.
    std::getline(fields, text);
    SCOPED_TRACE(line);
    ++annotations;

    TPdfBaseObject* object = manager->GetObjectByID(number, generation);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(typeid(*object).name(), ClassNames().at(made));
    auto* annotation = dynamic_cast<TPdfCustomAnnotationDictionary*>(object);
    ASSERT_NE(annotation, nullptr);
    EXPECT_EQ(annotation->PdfObjectManager(), manager.get());
    EXPECT_EQ(annotation->Progress(), manager->Progress());

    std::unique_ptr<TPdfCustomAnnotationDictionary> clone = annotation->Clone();
    // The clone's class may differ from the original's. A widget that inherits /Tx from its parent
    // is made as "Tx", but its clone is expected as "Field", since the script then counts only the
    // widget's own /FT. Clones of screen, 3D and rich media annotations are expected as "Custom".
    EXPECT_EQ(typeid(*clone).name(), ClassNames().at(cloned));
    EXPECT_EQ(clone->ObjectID(), number);
    TMemoryStream written;
    TPdfSaveContext context;
    clone->SaveToStream(written, context);
    const std::unique_ptr<TPdfBaseObject> readBack = ParsePdf(
        std::string_view(reinterpret_cast<const char*>(written.View().data()), written.View().size()));
    const std::unique_ptr<TPdfBaseObject> qpdf = ParsePdf(text);
    std::string why;
    // The order of the arguments matters: the text marker is recognized only in the second object.
    EXPECT_TRUE(SameAsQpdf(readBack.get(), qpdf.get(), why, "")) << why;
  }
  // Without this, a dump that lists no annotation would pass with nothing checked.
  EXPECT_GT(annotations, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PdfAnnotationCorpusTest,
                         ::testing::Values("form-filled-by-acrobat.pdf", "fields-two-pages.pdf",
                                           "field-types.pdf", "link-annots.pdf",
                                           "annotations-rotated-90.pdf"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "field-types.pdf" becomes "field_types_pdf". Names must
                           // also stay distinct: two files that differ only in punctuation would
                           // collide.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
