// The PDF/A-1 rules of TPdfAConformance beyond those of the catalog: what a file must hold, and must not,
// to look the same in an archive for as long as it is kept.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Document/Annotations/AcroFormHandler.h"
#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Conformance/ContentSyntax.h"
#include "Libraries/PDF/Document/Conformance/ContentUse.h"
#include "Libraries/PDF/Document/Conformance/FileStructure.h"
#include "Libraries/PDF/Document/Conformance/ObjectGraphWalk.h"
#include "Libraries/PDF/Document/Conformance/PdfAFontRules.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/Conformance/XmpRules.h"
#include "Libraries/PDF/Document/EmbeddedFile.h"
#include "Libraries/PDF/Document/Info/MetadataXMP.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"

namespace {

// Outline items and form fields walked at most; a file with more has them left unchecked beyond.
constexpr size_t kMaxTreeNodes = 1 << 20;
// Actions followed along /Next at most, from one place.
constexpr size_t kMaxActionChain = 256;

// Annotation flags.
constexpr int32_t kAnnotInvisible = 1, kAnnotHidden = 2, kAnnotPrint = 4, kAnnotNoView = 32;

// The annotation kinds of PDF 1.4; FileAttachment, Sound and Movie are not allowed in PDF/A-1 files (nor
// are the kinds of later versions, Polygon and PolyLine among them).
bool AnnotationKindAllowed(const std::string& subtype) {
  static const std::set<std::string, std::less<>> kinds = {
      "Text",     "Link",      "FreeText", "Line", "Square", "Circle", "Highlight",   "Underline",
      "Squiggly", "StrikeOut", "Stamp",    "Ink",  "Popup",  "Widget", "PrinterMark", "TrapNet"};
  return kinds.contains(subtype);
}

// Parent fields followed at most for a field's full name.
constexpr int kMaxFieldParents = 64;

// The full name of a field: the /T of the widget and its parents, joined by ".".
std::string FieldNameOf(const TPdfDictionary& widget) {
  std::string name;
  const TPdfDictionary* node = &widget;
  for (int depth = 0; node && depth < kMaxFieldParents; ++depth) {
    if (std::string partial; node->LookupUnicodeString("T", partial))
      name = name.empty() ? partial : partial + "." + name;
    TPdfDictionary* parent = nullptr;
    if (!node->LookupDictionary("Parent", parent) || parent == node) break;
    node = parent;
  }
  return name;
}

bool IsWidget(const TPdfDictionary& dictionary) {
  std::string subtype;
  return dictionary.LookupName("Subtype", subtype) && subtype == "Widget";
}

// Actions that open nothing outside the document and run no code.
bool ActionAllowed(const TPdfDictionary& action) {
  std::string kind;
  action.LookupName("S", kind);
  if (kind == "GoTo" || kind == "GoToR" || kind == "Thread" || kind == "URI" || kind == "SubmitForm")
    return true;
  if (kind != "Named") return false;
  std::string name;
  action.LookupName("N", name);
  return name == "NextPage" || name == "PrevPage" || name == "FirstPage" || name == "LastPage";
}

std::string ActionKind(const TPdfDictionary& action) {
  std::string kind;
  action.LookupName("S", kind);
  if (kind == "Named") {
    std::string name;
    if (action.LookupName("N", name)) kind += " " + name;
  }
  return kind;
}

bool IsNoneName(const TPdfBaseObject* object) {
  const TPdfBaseObject* value = ResolvedObject(object);
  return value && value->ObjectType() == otName && static_cast<const TPdfName*>(value)->Name() == "None";
}

// A constant alpha that differs from 1 by less than a millionth is opaque.
bool Opaque(double alpha) {
  return std::fabs(alpha - 1) < 1e-6;
}

bool BlendModeNormal(const TPdfBaseObject* value) {
  const auto normal = [](const TPdfBaseObject* item) {
    item = ResolvedObject(item);
    if (!item || item->ObjectType() != otName) return false;
    const std::string& name = static_cast<const TPdfName*>(item)->Name();
    return name == "Normal" || name == "Compatible";
  };
  value = ResolvedObject(value);
  if (value && value->ObjectType() == otArray) {
    const auto& modes = static_cast<const TPdfArray&>(*value);
    for (int32_t i = 0; i < modes.Count(); ++i)
      if (!normal(modes.Items(i))) return false;
    return true;
  }
  return normal(value);
}

// The codes of the transparency a graphics state, XObject or shading pattern brings; none: empty.
std::vector<int32_t> TransparencyOf(const TPdfBaseObject* object) {
  std::vector<int32_t> codes;
  object = ResolvedObject(object);
  if (!object) return codes;
  if (object->ObjectType() == otStream) {
    const TPdfDictionary& xobject = *static_cast<const TPdfStream*>(object)->Dictionary();
    int32_t inData = 0;
    if ((xobject.ContainsKey("SMask") && !IsNoneName(xobject.Lookup("SMask"))) ||
        (xobject.LookupInteger("SMaskInData", inData) && inData != 0))
      codes.push_back(kConfSoftMask);
    return codes;
  }
  if (object->ObjectType() != otDictionary) return codes;
  const auto* state = static_cast<const TPdfDictionary*>(object);
  // A shading pattern paints with a graphics state of its own.
  if (TPdfDictionary* own = nullptr;
      state->ContainsKey("PatternType") && state->LookupDictionary("ExtGState", own))
    state = own;
  if (state->ContainsKey("SMask") && !IsNoneName(state->Lookup("SMask"))) codes.push_back(kConfSoftMask);
  double alpha = 1;
  if (state->LookupReal("ca", alpha) && !Opaque(alpha)) codes.push_back(kConfFillTransparency);
  if (state->LookupReal("CA", alpha) && !Opaque(alpha)) codes.push_back(kConfStrokeTransparency);
  if (state->ContainsKey("BM") && !BlendModeNormal(state->Lookup("BM"))) codes.push_back(kConfBlendMode);
  return codes;
}

// A PostScript XObject, or a form that carries PostScript for the printer.
bool IsPostScript(const TPdfBaseObject* object) {
  object = ResolvedObject(object);
  if (!object || object->ObjectType() != otStream) return false;
  const TPdfDictionary& xobject = *static_cast<const TPdfStream*>(object)->Dictionary();
  std::string subtype, subtype2;
  xobject.LookupName("Subtype", subtype);
  xobject.LookupName("Subtype2", subtype2);
  return subtype == "PS" || subtype2 == "PS" || (subtype == "Form" && xobject.ContainsKey("PS"));
}

// What the bytes of content break, by the finding each gives.
constexpr std::pair<uint16_t, int32_t> kContentSyntaxCodes[] = {{csfHexOddDigits, kConfHexOddDigits},
                                                                {csfHexBadDigit, kConfHexBadDigit},
                                                                {csfIntegerBelow, kConfIntegerTooSmall},
                                                                {csfIntegerAbove, kConfNumberTooLarge},
                                                                {csfRealRange, kConfRealOutOfRange},
                                                                {csfLongString, kConfStringTooLong},
                                                                {csfLongName, kConfNameTooLong},
                                                                {csfLongArray, kConfArrayTooLarge},
                                                                {csfLargeDictionary, kConfDictionaryTooLarge},
                                                                {csfUnknownOperator, kConfUnknownOperator},
                                                                {csfPostScript, kConfPostScriptXObject}};

bool IsTransparencyGroup(const TPdfDictionary* owner) {
  TPdfDictionary* group = nullptr;
  std::string kind;
  return owner && owner->LookupDictionary("Group", group) && group->LookupName("S", kind) &&
         kind == "Transparency";
}

// The streams an annotation's appearance dictionary holds: /N, /R and /D, each a stream or a
// dictionary of appearance states.
std::vector<TPdfStream*> AppearanceStreams(const TPdfDictionary& annotation) {
  std::vector<TPdfStream*> streams;
  TPdfDictionary* appearance = nullptr;
  if (!annotation.LookupDictionary("AP", appearance)) return streams;
  for (const char* key : {"N", "R", "D"}) {
    TPdfBaseObject* value = appearance->LookupAndResolve(key);
    if (value && value->ObjectType() == otStream) {
      streams.push_back(static_cast<TPdfStream*>(value));
    } else if (value && value->ObjectType() == otDictionary) {
      for (const TPdfDictionary::TEntry& entry : static_cast<TPdfDictionary*>(value)->Entries())
        if (TPdfBaseObject* state = ResolvedObject(entry.Value.get());
            state && state->ObjectType() == otStream)
          streams.push_back(static_cast<TPdfStream*>(state));
    }
  }
  return streams;
}

// The name of the file an annotation carries: its filespec dictionary's, or the string /FS gives.
std::string AttachedFileName(const TPdfDictionary& annotation) {
  std::string name;
  TPdfBaseObject* spec = annotation.LookupAndResolve("FS");
  if (spec && spec->ObjectType() == otDictionary)
    return FileSpecName(static_cast<const TPdfDictionary&>(*spec));
  if (spec && spec->ObjectType() == otString) annotation.LookupUnicodeString("FS", name);
  return name;
}

// The finding of a walk that stopped short, by its reason.
int32_t IncompleteCode(TContentUse::TIncomplete reason) {
  static_assert(TContentUse::kMaxFormDepth == 32, "the text of kConfContentTooDeep names the depth");
  switch (reason) {
    case TContentUse::icTooDeep:
      return kConfContentTooDeep;
    case TContentUse::icUnknownKind:
      return kConfContentUnknownKind;
    default:
      return kConfContentUnreadable;
  }
}

// What content breaks of the rules of its operators, as codes: inline images, the syntax and limits of
// its bytes, saved states nested too deep, rendering intents.
std::vector<int32_t> ContentFaultCodes(const TContentUse& use) {
  std::vector<int32_t> codes;
  // Inline images keep what they carry: the content would have to be written anew.
  for (const auto& [fault, code] : {std::pair{TContentUse::kInlineLzw, kConfLzw},
                                    std::pair{TContentUse::kInlineInterpolate, kConfImageInterpolate},
                                    std::pair{TContentUse::kInlineIntent, kConfUnknownIntent},
                                    std::pair{TContentUse::kInlineBitDepth, kConfImageBitDepth}})
    if (use.InlineImageFaults() & fault) codes.push_back(code);
  for (const auto& [fault, code] : kContentSyntaxCodes)
    if (use.SyntaxFaults() & fault) codes.push_back(code);
  if (use.SavesTooDeep()) codes.push_back(kConfSavesTooDeep);
  if (use.UnknownIntent()) codes.push_back(kConfUnknownRenderingIntent);
  return codes;
}

// What the content of a form that nothing draws would break if drawn by itself, as codes; content not
// seen whole is a fault of its own.
std::vector<int32_t> UndrawnFormFaults(TContentParseCache& cache, TPdfStream& form) {
  TContentUse use(cache);
  use.WalkForm(form);
  std::vector<int32_t> codes = ContentFaultCodes(use);
  if (use.OverBudget())
    codes.push_back(kConfContentBudget);
  else if (use.Incomplete())
    codes.push_back(IncompleteCode(use.IncompleteReason()));
  return codes;
}

bool IsForm(const TPdfBaseObject* object) {
  std::string subtype;
  return object && object->ObjectType() == otStream &&
         static_cast<const TPdfStream*>(object)->Dictionary()->LookupName("Subtype", subtype) &&
         subtype == "Form";
}

// The kinds of action PDF defines: a dictionary whose /S names one of them is an action (other
// dictionaries with /S, such as groups, soft masks, labels, transitions or structure elements, use
// other names).
bool IsActionKind(const std::string& kind) {
  static const std::set<std::string, std::less<>> kinds = {
      "GoTo",        "GoToR",     "GoToE", "Launch",     "Thread",           "URI",        "Sound",
      "Movie",       "Hide",      "Named", "SubmitForm", "ResetForm",        "ImportData", "JavaScript",
      "SetOCGState", "Rendition", "Trans", "GoTo3DView", "RichMediaExecute", "SetState",   "NOP"};
  return kinds.contains(kind);
}

// The transparency a dictionary brings by its own keys (a graphics state, a soft mask of an image, a
// group), as codes; none: empty. An annotation's own /CA and /BM are its business (the annotation
// rules judge them); what only looks like one (a graphics state with /Type /Annot) is not.
std::vector<int32_t> OwnTransparency(const TPdfDictionary& dictionary, bool annotation) {
  std::vector<int32_t> codes;
  int32_t inData = 0;
  if ((dictionary.ContainsKey("SMask") && !IsNoneName(dictionary.Lookup("SMask"))) ||
      (dictionary.LookupInteger("SMaskInData", inData) && inData != 0))
    codes.push_back(kConfSoftMask);
  if (!annotation) {
    double alpha = 1;
    if (dictionary.LookupReal("ca", alpha) && !Opaque(alpha)) codes.push_back(kConfFillTransparency);
    if (dictionary.LookupReal("CA", alpha) && !Opaque(alpha)) codes.push_back(kConfStrokeTransparency);
    if (dictionary.ContainsKey("BM") && !BlendModeNormal(dictionary.Lookup("BM")))
      codes.push_back(kConfBlendMode);
  }
  if (IsTransparencyGroup(&dictionary)) codes.push_back(kConfTransparencyGroup);
  std::string transfer;
  if (dictionary.ContainsKey("TR") ||
      (dictionary.ContainsKey("TR2") && !(dictionary.LookupName("TR2", transfer) && transfer == "Default")))
    codes.push_back(kConfTransferCurve);
  return codes;
}

bool IsRenderingIntentName(const std::string& intent) {
  return intent == "RelativeColorimetric" || intent == "AbsoluteColorimetric" || intent == "Perceptual" ||
         intent == "Saturation";
}

// What an embedded CID font lacks of what PDF/A-1 asks of it, as codes: a CIDFontType2 its
// /CIDToGIDMap, a subset (its name tagged) the /CIDSet of its descriptor. A font without a program is
// left to the rules of content.
std::vector<int32_t> CidFontGaps(const TPdfDictionary& font) {
  std::vector<int32_t> codes;
  std::string subtype, name;
  if (!font.LookupName("Subtype", subtype) || (subtype != "CIDFontType0" && subtype != "CIDFontType2") ||
      !HasFontProgram(font))
    return codes;
  if (subtype == "CIDFontType2" && !font.ContainsKey("CIDToGIDMap")) codes.push_back(kConfCidToGidMap);
  TPdfDictionary* descriptor = nullptr;
  if (font.LookupName("BaseFont", name) && WithoutSubsetTag(name) != name &&
      font.LookupDictionary("FontDescriptor", descriptor) && !descriptor->ContainsKey("CIDSet"))
    codes.push_back(kConfCidSet);
  return codes;
}

// The names of the files an /AF array (or a single filespec dictionary) gives.
std::vector<std::string> AssociatedFileNames(TPdfBaseObject* value) {
  std::vector<std::string> names;
  value = ResolvedObject(value);
  if (value && value->ObjectType() == otDictionary) {
    names.push_back(FileSpecName(static_cast<const TPdfDictionary&>(*value)));
  } else if (value && value->ObjectType() == otArray) {
    const auto& list = static_cast<const TPdfArray&>(*value);
    for (int32_t i = 0; i < list.Count() && names.size() < 64; ++i)
      if (const TPdfDictionary* spec = DictionaryOf(list.Items(i))) names.push_back(FileSpecName(*spec));
  }
  if (names.empty()) names.emplace_back();
  return names;
}

// Reads the decoded bytes of a metadata stream, at most one more than a packet may hold, and charges
// them to credit; false when the credit cannot pay for them or the stream does not decode.
bool ReadXmpPacket(TPdfStream& stream, std::vector<uint8_t>& packet, int64_t& credit) {
  bool paid = true;
  try {
    stream.DecodeInPieces([&](std::span<const uint8_t> piece) {
      const size_t take = std::min(piece.size(), kMaxXmpPacketSize + 1 - packet.size());
      credit -= int64_t(take);
      if (credit < 0) {
        paid = false;
        return false;
      }
      packet.insert(packet.end(), piece.begin(), piece.begin() + ptrdiff_t(take));
      return packet.size() <= kMaxXmpPacketSize;
    });
  } catch (const Exception&) {
    return false;
  }
  return paid && stream.LastError().empty();
}

uint32_t IccWord(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

// What keeps a profile from being the output intent of a PDF/A-1 file (a printer or display profile of
// version 2 for gray, RGB or CMYK samples that can be read) as a code; 0 when nothing does.
int32_t OutputProfileFault(const std::vector<uint8_t>& bytes) {
  TMemoryStream data(bytes);
  TICCInfo info;
  if (bytes.size() < 128 || !TColorRenderer::GetICCInfo(&data, info)) return kConfInvalidIcc;
  if (bytes[8] >= 4) return kConfIccVersion4;
  const uint32_t deviceClass = IccWord(bytes, 12), space = IccWord(bytes, 16);
  if (bytes[8] != 2 || (deviceClass != cmsSigOutputClass && deviceClass != cmsSigDisplayClass) ||
      (space != cmsSigRgbData && space != cmsSigCmykData && space != cmsSigGrayData))
    return kConfInvalidIcc;
  return 0;
}

// The page tree's own objects, by identity: the pages of the document in memory, and the /Pages nodes
// the catalog's tree reaches through /Kids.
std::unordered_set<const TPdfBaseObject*> PageTreeObjects(TPdfPageTree& pages) {
  std::unordered_set<const TPdfBaseObject*> objects;
  for (int32_t i = 0; i < pages.PageCount(); ++i)
    if (!pages.IsWritten(i)) objects.insert(pages.Page(i));
  std::vector<TPdfDictionary*> stack;
  if (TPdfDictPageNode* root = pages.RootNode()) stack.push_back(root);
  while (!stack.empty()) {
    TPdfDictionary* node = stack.back();
    stack.pop_back();
    TPdfArray* kids = nullptr;
    if (!objects.insert(node).second || !node->LookupArray("Kids", kids)) continue;
    for (int32_t i = 0; i < kids->Count(); ++i)
      if (auto* kid = dynamic_cast<TPdfDictPageNode*>(ResolvedObject(kids->Items(i)));
          kid && !dynamic_cast<TPdfObjPageAttributes*>(kid))
        stack.push_back(kid);
  }
  return objects;
}

// The walk of TPdfAConformance::CheckObjectRules over every object reachable from its roots, each once.
// Findings go to offer (each told once per page and subject, however many objects bring it; the answer
// given then decides for the objects after it). What must go is cut off where it hangs: from its
// holder, after the walk, so that nothing the walk still holds is freed under it; a shared action that
// goes is cut off wherever the walk meets it.
class TPdfAObjectRuleWalk {
 public:
  using TOffer = std::function<bool(int32_t code, int32_t page, std::string subject,
                                    const std::function<bool()>& repair)>;

  // treeNodes are the pages and /Pages nodes of the document's page tree.
  TPdfAObjectRuleWalk(TPdfObjectManager& objectManager, bool fixing,
                      const std::vector<TConformanceFinding>& told,
                      std::unordered_set<const TPdfBaseObject*> treeNodes, TOffer offer,
                      std::function<void(TPdfBaseObject& holder)> changed)
      : objectManager_(objectManager),
        fixing_(fixing),
        treeNodes_(std::move(treeNodes)),
        offer_(std::move(offer)),
        changed_(std::move(changed)) {
    for (const TConformanceFinding& finding : told)
      told_.emplace(std::make_tuple(finding.Code, finding.Page, finding.Subject), finding.Fixed);
  }

  // Walks what is reachable from root, naming page. Below a page (page 0 or more) the page tree is left
  // to its own walks: the other pages to theirs, the nodes, which the catalog reaches through /Pages, to
  // the catalog's; neither is marked seen here, so that those walks judge them and what hangs below.
  // Which objects those are is known by identity: a dictionary that only calls itself a page (a
  // graphics state, a form) is judged where it is met, and every /Parent is followed but the page's
  // own.
  void Walk(TPdfBaseObject* root, int32_t page) {
    const TPdfBaseObject* pageObject = page >= 0 ? root : nullptr;
    std::vector<TReached> stack{{root, nullptr, {}, nullptr}};
    while (!stack.empty()) {
      const TReached at = std::move(stack.back());
      stack.pop_back();
      TPdfBaseObject* object = at.Object;
      if (!object) continue;
      if (pageObject && object != pageObject && treeNodes_.contains(object)) continue;
      if (cutOff_.contains(object)) {
        if (fixing_ && at.Holder) cuts_.push_back(at);
        continue;
      }
      if (!visited_.insert(object).second || !Judge(at, page)) continue;
      const auto push = [&](TPdfBaseObject* item, TPdfBaseObject* holder, std::string key) {
        stack.push_back({ResolvedObject(item), holder, std::move(key), item});
      };
      if (object->ObjectType() == otArray) {
        auto& array = static_cast<TPdfArray&>(*object);
        for (int32_t i = array.Count(); i-- > 0;)
          push(array.Items(i), &array, {});
      } else if (object->ObjectType() == otStream) {
        stack.push_back({static_cast<TPdfStream*>(object)->Dictionary(), nullptr, {}, nullptr});
      } else if (object->ObjectType() == otDictionary) {
        auto& dictionary = static_cast<TPdfDictionary&>(*object);
        const std::vector<TPdfDictionary::TEntry>& entries = dictionary.Entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
          if (!(object == pageObject && it->Key == "Parent") && JudgeKey(dictionary, it->Key, page))
            push(it->Value.get(), &dictionary, it->Key);
      }
    }
  }

  // Cuts off what goes, last first, so that items of one array keep their places until cut.
  void Cut() {
    for (auto it = cuts_.rbegin(); it != cuts_.rend(); ++it) {
      if (it->Holder->ObjectType() == otDictionary) {
        static_cast<TPdfDictionary*>(it->Holder)->DeleteKey(it->Key);
      } else if (it->Holder->ObjectType() == otArray) {
        const TPdfBaseObject* item = it->Item;
        static_cast<TPdfArray*>(it->Holder)->DeleteIf([item](const TPdfBaseObject& candidate) {
          return &candidate == item;
        });
      }
      changed_(*it->Holder);
    }
    cuts_.clear();
  }

  // Whether every finding was repaired and every profile read.
  bool Passed() const { return passed_; }

  // The annotations of the pages (the entries of their /Annots): only these are judged as annotations.
  void SetAnnotations(std::unordered_set<const TPdfBaseObject*> annotations) {
    annotations_ = std::move(annotations);
  }
  // The catalog, whose metadata is the document's (CheckMetadata judges it).
  void SetCatalog(const TPdfBaseObject* catalog) { catalog_ = catalog; }
  // What the content of a form breaks where no page drew it (the pages' walks judged the others).
  void SetUndrawnFormFaults(std::function<std::vector<int32_t>(TPdfStream& form)> faults) {
    undrawnFormFaults_ = std::move(faults);
  }

 private:
  // An object as the walk reached it: its holder and the key or the item there (the object itself or
  // the reference to it).
  struct TReached {
    TPdfBaseObject* Object;
    TPdfBaseObject* Holder;
    std::string Key;
    const TPdfBaseObject* Item;
  };

  bool Offer(int32_t code, int32_t page, std::string subject, const std::function<bool()>& repair = {}) {
    auto key = std::make_tuple(code, page, subject);
    if (const auto found = told_.find(key); found != told_.end()) return found->second && repair && repair();
    const bool repaired = offer_(code, page, std::move(subject), repair);
    told_.emplace(std::move(key), repaired);
    passed_ = passed_ && repaired;
    return repaired;
  }

  // The rules an object's own value, items or keys break; false when it is not walked into.
  bool Judge(const TReached& at, int32_t page) {
    switch (at.Object->ObjectType()) {
      case otNumber: {
        const auto& number = static_cast<const TPdfNumber&>(*at.Object);
        if (!number.IsInteger()) {
          if (std::fabs(number.AsSingle()) > pdfa_limits::kMaxReal) Offer(kConfRealOutOfRange, page, {});
        } else if (number.AsSingle() > double(pdfa_limits::kMaxInteger)) {
          Offer(kConfNumberTooLarge, page, {});
        } else if (number.AsSingle() < double(pdfa_limits::kMinInteger)) {
          Offer(kConfIntegerTooSmall, page, {});
        }
        return true;
      }
      case otString:
        if (static_cast<const TPdfString&>(*at.Object).TextAsByteString().size() >
            pdfa_limits::kMaxStringBytes)
          Offer(kConfStringTooLong, page, {});
        return true;
      case otName:
        if (static_cast<const TPdfName&>(*at.Object).Name().size() > kMaxNameBytes)
          Offer(kConfNameTooLong, page, {});
        return true;
      case otArray:
        return JudgeArray(static_cast<TPdfArray&>(*at.Object), page);
      case otStream:
        JudgeStream(static_cast<TPdfStream&>(*at.Object), page);
        return true;
      case otDictionary:
        return JudgeDictionary(at, page);
      default:
        return true;
    }
  }

  bool JudgeArray(TPdfArray& array, int32_t page) {
    constexpr int32_t kMaxItems = pdfa_limits::kMaxArrayItems;
    if (array.Count() > kMaxItems) Offer(kConfArrayTooLarge, page, {});
    // An ICC profile must be one a reader of PDF/A-1 can use.
    std::string kind;
    TPdfArray* colourants = nullptr;
    if (array.Count() >= 2 && array.GetNameValue(0, kind) && kind == "DeviceN" &&
        (colourants = dynamic_cast<TPdfArray*>(ResolvedObject(array.Items(1)))) &&
        colourants->Count() > pdfa_limits::kMaxColourants)
      Offer(kConfTooManyColourants, page, {});
    TPdfBaseObject* profile = array.Count() >= 2 ? ResolvedObject(array.Items(1)) : nullptr;
    if (profile && array.GetNameValue(0, kind) && kind == "ICCBased" && profile->ObjectType() == otStream &&
        profiles_.insert(profile).second)
      switch (CheckIccProfile(static_cast<TPdfStream&>(*profile))) {
        case ipUnreadable:
          Offer(kConfInvalidIcc, page, {});
          break;
        case ipVersion4:
          Offer(kConfIccVersion4, page, {});
          break;
        case ipOverBudget:
          // The budget is told once; every profile it leaves unread keeps the claim away.
          if (!profileBudgetTold_) Offer(kConfProfileBudget, page, {});
          profileBudgetTold_ = true;
          passed_ = false;
          break;
        default:
          break;
      }
    return array.Count() <= kMaxItems;
  }

  void JudgeStream(TPdfStream& stream, int32_t page) {
    TPdfDictionary& dictionary = *stream.Dictionary();
    // The copy of a page already turned LZW into Flate; a document saved as it is gets the same.
    if (stream.FilterList().HasFilter(sfLZW))
      Offer(kConfLzw, page, {}, [&stream] {
        stream.FilterList().ReplaceLzwFilter();
        stream.SetModified(true);
        return true;
      });
    // The data must be the stream's own.
    if (dictionary.ContainsKey("F") || dictionary.ContainsKey("FFilter") ||
        dictionary.ContainsKey("FDecodeParms"))
      Offer(kConfExternalStream, page, {});
    std::string subtype, type;
    dictionary.LookupName("Subtype", subtype);
    if (IsPostScript(&stream)) Offer(kConfPostScriptXObject, page, {});
    if ((subtype == "Image" || subtype == "Form") && dictionary.ContainsKey("OPI"))
      Offer(kConfImageOpi, page, {});
    if (subtype == "Form" && dictionary.ContainsKey("Ref")) Offer(kConfReferenceXObject, page, {});
    if (subtype == "Form" && undrawnFormFaults_)
      for (const int32_t code : undrawnFormFaults_(stream))
        Offer(code, page, {});
    // An XObject has no soft mask at all; /SMask /None says as much and goes.
    if ((subtype == "Image" || subtype == "Form") && IsNoneName(dictionary.Lookup("SMask")))
      Offer(kConfSoftMask, page, {}, [&stream, &dictionary] {
        dictionary.DeleteKey("SMask");
        stream.SetModified(true);
        return true;
      });
    if (dictionary.LookupName("Type", type) && type == "CMap" && CMapCidsBeyondLimit(stream))
      Offer(kConfCidTooLarge, page, {});
    if (subtype != "Image") return;
    // 1, 2, 4 or 8 bits a sample, one for a mask.
    int32_t bits = 0;
    bool mask = false;
    dictionary.LookupBoolean("ImageMask", mask);
    if (dictionary.ContainsKey("BitsPerComponent") &&
        (!dictionary.LookupInteger("BitsPerComponent", bits) ||
         (mask ? bits != 1 : bits != 1 && bits != 2 && bits != 4 && bits != 8)))
      Offer(kConfImageBitDepth, page, {});
    bool interpolate = false;
    if (dictionary.LookupBoolean("Interpolate", interpolate) && interpolate)
      Offer(kConfImageInterpolate, page, {}, [&stream, &dictionary] {
        dictionary.DeleteKey("Interpolate");
        stream.SetModified(true);
        return true;
      });
    TPdfArray* alternates = nullptr;
    if (dictionary.LookupArray("Alternates", alternates) && alternates->Count() > 0)
      Offer(kConfAlternateImage, page, {});
    std::string intent;
    if (dictionary.LookupName("Intent", intent) && !IsRenderingIntentName(intent))
      Offer(kConfUnknownIntent, page, {});
  }

  bool JudgeDictionary(const TReached& at, int32_t page) {
    auto& dictionary = static_cast<TPdfDictionary&>(*at.Object);
    if (dictionary.Entries().size() > size_t(pdfa_limits::kMaxDictionaryEntries))
      Offer(kConfDictionaryTooLarge, page, {});
    for (const TPdfDictionary::TEntry& entry : dictionary.Entries())
      if (entry.Key.size() > kMaxNameBytes) Offer(kConfNameTooLong, page, {});
    // The rendering intent of a graphics state.
    if (std::string intent; dictionary.ContainsKey("RI") &&
                            !(dictionary.LookupName("RI", intent) && IsRenderingIntentName(intent)))
      Offer(kConfUnknownRenderingIntent, page, {});
    // An action that runs code or reaches outside goes with everything after it.
    std::string kind;
    if (dictionary.LookupName("S", kind) && IsActionKind(kind) && !ActionAllowed(dictionary)) {
      if (Offer(kConfForbiddenAction, page, ActionKind(dictionary), [&] {
            if (at.Holder) cuts_.push_back(at);
            return true;
          }))
        cutOff_.insert(&dictionary);
      return false;
    }
    for (const int32_t code : OwnTransparency(dictionary, annotations_.contains(&dictionary)))
      Offer(code, page, {});
    // A CIDFontType2 without a map maps each CID to the glyph of its number, which the name says; a
    // subset's CIDs are read from its TrueType program.
    for (const int32_t code : CidFontGaps(dictionary)) {
      std::string name;
      dictionary.LookupName("BaseFont", name);
      Offer(code, page, name, [&, code] {
        if (code == kConfCidToGidMap)
          dictionary.AddName("CIDToGIDMap", "Identity");
        else if (!AddCidSet(objectManager_, dictionary))
          return false;
        changed_(dictionary);
        return true;
      });
    }
    return true;
  }

  // Keys whose values go as a whole: additional actions, and files (embedded or associated) PDF/A-1
  // does not allow. False when the key is not walked into.
  bool JudgeKey(TPdfDictionary& dictionary, const std::string& key, int32_t page) {
    const auto drop = [&](std::vector<std::string> keys) {
      return [&dictionary, keys = std::move(keys), this] {
        for (const std::string& name : keys)
          dictionary.DeleteKey(name);
        changed_(dictionary);
        return true;
      };
    };
    if (key == "AA") {
      std::string subtype;
      dictionary.LookupName("Subtype", subtype);
      Offer(kConfAdditionalActions, page, subtype, drop({"AA"}));
      return false;
    }
    if (key == "AF") {
      const std::function<bool()> dropFiles = drop({"AF"});
      bool dropped = false;
      for (const std::string& name : AssociatedFileNames(dictionary.Lookup("AF")))
        Offer(kConfEmbeddedFiles, page, name, [&] { return dropped || (dropped = dropFiles()); });
      return false;
    }
    if (key == "EF") Offer(kConfEmbeddedFiles, page, FileSpecName(dictionary), drop({"EF", "RF"}));
    // The metadata of a part of the document (a page, an image, a font) keeps the rules of XMP: what of
    // it breaks one goes, named, and the rest stays; all of it goes where nothing can stay. It
    // describes, it draws nothing.
    if (TPdfStream* metadata = nullptr;
        key == "Metadata" && &dictionary != catalog_ && dictionary.LookupStream("Metadata", metadata)) {
      const TXmpKept& kept = ComponentXmp(*metadata);
      if (kept.Faults.empty()) return true;
      const std::function<bool()> repair =
          kept.Packet.empty() ? drop({"Metadata"}) : std::function<bool()>([this, metadata, &kept] {
            ReplaceStreamContent(*metadata, std::vector<uint8_t>(kept.Packet.begin(), kept.Packet.end()),
                                 false);
            changed_(*metadata);
            return true;
          });
      bool repaired = false;
      for (const TXmpFault& fault : kept.Faults)
        Offer(fault.Code, page, fault.Subject, [&] { return repaired || (repaired = repair()); });
      return false;
    }
    // A widget does nothing but what its field does: an action of its own goes.
    if (std::string subtype; key == "A" && dictionary.LookupName("Subtype", subtype) && subtype == "Widget" &&
                             annotations_.contains(&dictionary)) {
      const TPdfDictionary* action = DictionaryOf(dictionary.Lookup("A"));
      Offer(kConfForbiddenAction, page, action ? ActionKind(*action) : std::string(), drop({"A"}));
      return false;
    }
    return key != "EF" && key != "RF";
  }

  // The faults of a metadata stream that is not the document's, and what of it may stay, each stream
  // read once; the bytes of all of them are paid for by a credit that grows with the streams as the file
  // holds them.
  const TXmpKept& ComponentXmp(TPdfStream& metadata) {
    const auto found = xmpKept_.find(&metadata);
    if (found != xmpKept_.end()) return found->second;
    xmpCredit_ += 64 * metadata.Length();
    std::vector<uint8_t> packet;
    TXmpKept kept = ReadXmpPacket(metadata, packet, xmpCredit_) ? PdfAXmpKept(packet)
                                                                : TXmpKept{{{kConfXmpUnreadable, {}}}, {}};
    return xmpKept_.emplace(&metadata, std::move(kept)).first->second;
  }

  static constexpr size_t kMaxNameBytes = pdfa_limits::kMaxNameBytes;
  TPdfObjectManager& objectManager_;
  bool fixing_;
  std::unordered_set<const TPdfBaseObject*> treeNodes_;
  TOffer offer_;
  std::function<void(TPdfBaseObject&)> changed_;
  std::function<std::vector<int32_t>(TPdfStream&)> undrawnFormFaults_;
  std::map<std::tuple<int32_t, int32_t, std::string>, bool> told_;
  std::vector<TReached> cuts_;
  std::unordered_set<const TPdfBaseObject*> visited_, cutOff_, profiles_, annotations_;
  const TPdfBaseObject* catalog_ = nullptr;
  std::unordered_map<const TPdfStream*, TXmpKept> xmpKept_;
  int64_t xmpCredit_ = 4 * int64_t(kMaxXmpPacketSize);
  bool profileBudgetTold_ = false;
  bool passed_ = true;
};

}  // namespace

bool TPdfAConformance::IsPdfA1Level() {
  const TPdfConformanceLevel level = FDocument->ConformanceLevel();
  return level == clPDFA1a || level == clPDFA1b;
}

// ---- The document ----

bool TPdfAConformance::CheckMetadata() {
  TPdfMetaData& metadata = FDocument->Catalog().MetaData();
  bool result = true;
  const auto rewrite = [&] {
    metadata.SetDocumentInfo(FDocument->Info());
    metadata.ApplyXMPPacket();
    return true;
  };
  if (TPdfStream* stream = metadata.Stream();
      stream && stream->Dictionary()->ContainsKey("Filter") && !Offer(kConfMetadataFiltered, -1, {}, rewrite))
    result = false;
  for (const std::string& key : metadata.XMPPacket().DocumentInfoDifferences(FDocument->Info()))
    if (!Offer(kConfMetadataMismatch, -1, key, rewrite)) result = false;
  // The packet itself: its header, what its properties are and hold, the extension schemas it
  // describes, the identification. (Without a packet the document states no level to check.)
  if (TPdfStream* stream = metadata.Stream()) {
    std::vector<uint8_t> packet;
    int64_t credit = int64_t(kMaxXmpPacketSize) + 1;
    const std::vector<TXmpFault> faults = ReadXmpPacket(*stream, packet, credit)
                                              ? PdfAXmpFaults(packet, true)
                                              : std::vector<TXmpFault>{{kConfXmpUnreadable, {}}};
    for (const TXmpFault& fault : faults) {
      Offer(fault.Code, -1, fault.Subject);
      result = false;
    }
  }
  return result;
}

bool TPdfAConformance::CheckForm() {
  TPdfDictionary* form = nullptr;
  TPdfArray* fields = nullptr;
  Catalog().LookupDictionary("AcroForm", form);
  bool result = true;
  // Every field and widget, each once; a terminal field without kids is its own widget.
  struct TNode {
    TPdfDictionary* Field;
    std::string Name;
  };
  std::vector<TNode> widgets;
  std::unordered_set<const TPdfDictionary*> seen;
  std::vector<TNode> stack;
  if (form && form->LookupArray("Fields", fields))
    for (int32_t i = fields->Count(); i-- > 0;)
      if (TPdfDictionary* field = DictionaryOf(fields->Items(i))) stack.push_back({field, {}});
  while (!stack.empty() && seen.size() < kMaxTreeNodes) {
    TNode node = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(node.Field).second) continue;
    std::string partial;
    if (node.Field->LookupUnicodeString("T", partial))
      node.Name = node.Name.empty() ? partial : node.Name + "." + partial;
    if (node.Field->ContainsKey("AA") && !Offer(kConfAdditionalActions, -1, node.Name, [&] {
          node.Field->DeleteKey("AA");
          node.Field->SetModified(true);
          return true;
        }))
      result = false;
    TPdfArray* kids = nullptr;
    if (node.Field->LookupArray("Kids", kids) && kids->Count() > 0) {
      for (int32_t i = kids->Count(); i-- > 0;)
        if (TPdfDictionary* kid = DictionaryOf(kids->Items(i))) stack.push_back({kid, node.Name});
    } else {
      widgets.push_back(node);
    }
  }
  std::unordered_map<const TPdfDictionary*, std::string> names;
  for (const TNode& widget : widgets)
    names.emplace(widget.Field, widget.Name);
  // The widgets of the pages too: the walk of the fields misses a widget whose /Kids names itself, one
  // under a field whose /Kids is empty, and one that only a page lists.
  std::vector<TPdfDictionary*> pageWidgets;
  std::unordered_map<const TPdfDictionary*, int32_t> pageOf;
  for (const auto& [widget, page] : PageWidgets()) {
    pageWidgets.push_back(widget);
    pageOf.emplace(widget, page);
    names.try_emplace(widget, FieldNameOf(*widget));
  }
  const auto pageOfWidget = [&](const TPdfDictionary& widget) {
    const auto found = pageOf.find(&widget);
    return found != pageOf.end() ? found->second : FDocument->Pages().FindPage(widget.Lookup("P"));
  };
  const auto nameOf = [&](const TPdfDictionary& widget) {
    const auto found = names.find(&widget);
    return found != names.end() ? found->second : std::string();
  };

  bool needAppearances = false;
  if (form && form->LookupBoolean("NeedAppearances", needAppearances) && needAppearances) {
    // The flag declares the drawings of the fields stale: it may go only where every field is drawn
    // anew from its value.
    std::vector<TUndrawnField> undrawn;
    bool rebuilt = false;
    const auto rebuild = [&] {
      undrawn = FDocument->AcroFormHandler().RebuildAppearances(pageWidgets);
      rebuilt = true;
      if (!undrawn.empty()) return false;
      form->DeleteKey("NeedAppearances");
      form->SetModified(true);
      MarkCatalogModified();
      return true;
    };
    if (Offer(kConfNeedAppearances, -1, {}, rebuild)) return result;
    if (!rebuilt) undrawn = FDocument->AcroFormHandler().UndrawableFields(pageWidgets);
    for (const TUndrawnField& field : undrawn)
      Offer(field.ValueNotDrawable ? kConfFieldValueNotDrawable : kConfFieldWithoutAppearance,
            pageOfWidget(*field.Widget), nameOf(*field.Widget));
    return false;
  }
  // Without the flag every widget carries its drawing: one without is drawn from its field's value.
  std::vector<TPdfDictionary*> bare;
  std::unordered_set<const TPdfDictionary*> listed;
  for (const TNode& node : widgets)
    if (IsWidget(*node.Field) && !WidgetHasNormalAppearance(*node.Field) && listed.insert(node.Field).second)
      bare.push_back(node.Field);
  for (TPdfDictionary* widget : pageWidgets)
    if (!WidgetHasNormalAppearance(*widget) && listed.insert(widget).second) bare.push_back(widget);
  std::vector<TUndrawnField> undrawn;
  bool drawn = false;
  for (TPdfDictionary* widget : bare) {
    const bool repaired = Offer(kConfFieldWithoutAppearance, pageOfWidget(*widget), nameOf(*widget), [&] {
      if (!drawn) undrawn = FDocument->AcroFormHandler().DrawWidgets(bare);
      drawn = true;
      return WidgetHasNormalAppearance(*widget) &&
             std::none_of(undrawn.begin(), undrawn.end(),
                          [&](const TUndrawnField& field) { return field.Widget == widget; });
    });
    if (repaired) continue;
    result = false;
    // A value no installed face can draw is named as such.
    if (std::any_of(undrawn.begin(), undrawn.end(), [&](const TUndrawnField& field) {
          return field.Widget == widget && field.ValueNotDrawable;
        }))
      FFindings.back().Code = kConfFieldValueNotDrawable;
  }
  return result;
}

std::vector<std::pair<TPdfDictionary*, int32_t>> TPdfAConformance::PageWidgets() {
  std::vector<std::pair<TPdfDictionary*, int32_t>> widgets;
  std::unordered_set<const TPdfDictionary*> seen;
  TPdfPageTree& pages = FDocument->Pages();
  for (int32_t i = 0; i < pages.PageCount(); ++i) {
    TPdfArray* annots = nullptr;
    if (pages.IsWritten(i) || !pages.Page(i) || !pages.Page(i)->LookupArray("Annots", annots)) continue;
    for (int32_t a = 0; a < annots->Count(); ++a)
      if (TPdfDictionary* annotation = DictionaryOf(annots->Items(a));
          annotation && IsWidget(*annotation) && seen.insert(annotation).second)
        widgets.emplace_back(annotation, i);
  }
  return widgets;
}

bool TPdfAConformance::OutputIntentIsRgb() {
  if (FIntentRgb < 0) {
    TICCInfo info;
    TPdfStream* profile = FDocument->Catalog().OutputIntents().GetICCStream("GTS_PDFA1");
    TMemoryStream bytes(profile ? IccProfileBytes(*profile) : std::vector<uint8_t>());
    FIntentRgb = profile && TColorRenderer::GetICCInfo(&bytes, info) && info.ColorSpace == dcsRGB ? 1 : 0;
  }
  return FIntentRgb == 1;
}

bool TPdfAConformance::CheckAction(TPdfDictionary& owner, const char* key, int32_t page) {
  TPdfDictionary* action = nullptr;
  if (!owner.LookupDictionary(key, action)) return true;
  if (!ActionAllowed(*action))
    return Offer(kConfForbiddenAction, page, ActionKind(*action), [&] {
      owner.DeleteKey(key);
      owner.SetModified(true);
      return true;
    });
  // The actions that follow along /Next, one dictionary or an array of them.
  bool result = true;
  std::unordered_set<const TPdfDictionary*> seen{action};
  std::vector<TPdfDictionary*> chain{action};
  while (!chain.empty() && seen.size() < kMaxActionChain) {
    TPdfDictionary* current = chain.back();
    chain.pop_back();
    TPdfBaseObject* next = current->LookupAndResolve("Next");
    if (!next) continue;
    if (next->ObjectType() == otDictionary) {
      auto* following = static_cast<TPdfDictionary*>(next);
      if (!ActionAllowed(*following)) {
        if (!Offer(kConfForbiddenAction, page, ActionKind(*following), [&] {
              current->DeleteKey("Next");
              current->SetModified(true);
              return true;
            }))
          result = false;
      } else if (seen.insert(following).second) {
        chain.push_back(following);
      }
    } else if (next->ObjectType() == otArray) {
      auto& list = *static_cast<TPdfArray*>(next);
      for (int32_t i = 0; i < list.Count();) {
        TPdfDictionary* following = DictionaryOf(list.Items(i));
        if (following && ActionAllowed(*following)) {
          if (seen.insert(following).second) chain.push_back(following);
        } else if (following) {
          if (Offer(kConfForbiddenAction, page, ActionKind(*following), [&] {
                list.Delete(i);
                list.SetModified(true);
                current->SetModified(true);
                return true;
              }))
            continue;
          result = false;
        }
        ++i;
      }
    }
  }
  return result;
}

bool TPdfAConformance::CheckDocumentActions() {
  TPdfDictionary& catalog = Catalog();
  bool result = CheckAction(catalog, "OpenAction", -1);
  if (catalog.ContainsKey("AA") && !Offer(kConfAdditionalActions, -1, {}, [&] {
        catalog.DeleteKey("AA");
        MarkCatalogModified();
        return true;
      }))
    result = false;
  // The outline, item by item (siblings along /Next, children from /First).
  TPdfDictionary* outlines = nullptr;
  TPdfDictionary* first = nullptr;
  if (!catalog.LookupDictionary("Outlines", outlines) || !outlines->LookupDictionary("First", first))
    return result;
  std::unordered_set<const TPdfDictionary*> seen;
  std::vector<TPdfDictionary*> stack{first};
  while (!stack.empty() && seen.size() < kMaxTreeNodes) {
    TPdfDictionary* item = stack.back();
    stack.pop_back();
    if (!item || !seen.insert(item).second) continue;
    result = CheckAction(*item, "A", -1) && result;
    TPdfDictionary* next = nullptr;
    if (item->LookupDictionary("Next", next)) stack.push_back(next);
    TPdfDictionary* child = nullptr;
    if (item->LookupDictionary("First", child)) stack.push_back(child);
  }
  return result;
}

bool TPdfAConformance::CheckFileHeader() {
  if (!IsPdfA1Level()) return TCustomPdfConformance::CheckFileHeader();
  Status("Dokument-Header wird geprüft");
  TStream* source = FDocument->PdfObjectManager().GetStream();
  if (!source) return false;
  bool passed = true;
  for (const int32_t code : PdfAFileStructureFaults(*source))
    passed = Fail(code);
  return passed;
}

bool TPdfAConformance::CheckFileTrailer() {
  // The structure of the whole file, its end too, was judged with its header.
  return IsPdfA1Level() || TCustomPdfConformance::CheckFileTrailer();
}

bool TPdfAConformance::CheckObjects() {
  if (!IsPdfA1Level()) return TCustomPdfConformance::CheckObjects();
  return CheckObjectRules();
}

bool TPdfAConformance::CheckObjectRules() {
  Status("Objekte werden geprüft");
  TPdfPageTree& pages = FDocument->Pages();
  TPdfAObjectRuleWalk walk(
      FDocument->PdfObjectManager(), FMode == cmFix, FFindings, PageTreeObjects(pages),
      [this](int32_t code, int32_t page, std::string subject, const std::function<bool()>& repair) {
        return Offer(code, page, std::move(subject), repair);
      },
      [this](TPdfBaseObject& holder) {
        holder.SetModified(true);
        if (&holder == &Catalog()) MarkCatalogModified();
      });
  std::unordered_set<const TPdfBaseObject*> annotations;
  for (int32_t i = 0; i < pages.PageCount(); ++i)
    if (TPdfArray* annots = nullptr;
        !pages.IsWritten(i) && pages.Page(i) && pages.Page(i)->LookupArray("Annots", annots))
      for (int32_t a = 0; a < annots->Count(); ++a)
        if (const TPdfDictionary* annotation = DictionaryOf(annots->Items(a))) annotations.insert(annotation);
  walk.SetAnnotations(std::move(annotations));
  walk.SetCatalog(&Catalog());
  TContentParseCache cache;
  walk.SetUndrawnFormFaults([this, &cache](TPdfStream& form) {
    return FDrawn.contains(&form) ? std::vector<int32_t>() : UndrawnFormFaults(cache, form);
  });
  for (int32_t i = 0; i < pages.PageCount(); ++i)
    if (!pages.IsWritten(i)) walk.Walk(pages.Page(i), i);
  walk.Walk(&Catalog(), -1);
  walk.Walk(&FDocument->Info(), -1);
  walk.Cut();
  Status("");
  return walk.Passed();
}

const TPdfAIntentSource* TPdfAConformance::SharedCmykIntent() const {
  const std::vector<TPdfAIntentSource>& sources = FDocument->PdfAIntentSources();
  const TPdfAIntentSource* shared = nullptr;
  for (const int32_t page : FCmykPages) {
    const auto source = std::find_if(sources.begin(), sources.end(), [&](const TPdfAIntentSource& candidate) {
      return page >= candidate.FirstPage && page - candidate.FirstPage < candidate.PageCount;
    });
    if (source == sources.end() || !source->Profile ||
        (shared && shared->Profile != source->Profile && *shared->Profile != *source->Profile))
      return nullptr;
    shared = &*source;
  }
  return shared && OutputProfileFault(*shared->Profile) == 0 &&
                 IccWord(*shared->Profile, 16) == cmsSigCmykData
             ? shared
             : nullptr;
}

bool TPdfAConformance::CheckPdfA1OutputIntent() {
  TPdfOutputIntents& intents = FDocument->Catalog().OutputIntents();
  const bool rgb = FDeviceColorSpaces.Contains(dcsRGB), cmyk = FDeviceColorSpaces.Contains(dcsCMYK);
  const bool device = rgb || cmyk || FDeviceColorSpaces.Contains(dcsGray);
  const int32_t count = intents.Count("GTS_PDFA1");
  if (device && count == 0) return Fail(kConfNoOutputIntent);
  // Intents beside each other all give the very same profile object.
  if (TPdfArray* list = nullptr; Catalog().LookupArray("OutputIntents", list) && list->Count() > 1) {
    const TPdfBaseObject* shared = nullptr;
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TPdfDictionary* intent = DictionaryOf(list->Items(i));
      const TPdfBaseObject* held = intent ? intent->Lookup("DestOutputProfile") : nullptr;
      if (!held) continue;
      if (held->ObjectType() != otReference || (shared && ResolvedObject(held) != shared))
        return Fail(kConfManyOutputIntents);
      shared = ResolvedObject(held);
    }
  }
  TPdfStream* profile = intents.GetICCStream("GTS_PDFA1");
  if (!profile) return count == 0 || !device || Fail(kConfInvalidIcc);
  // A printer or display profile of version 2 for gray, RGB or CMYK samples.
  std::vector<uint8_t> bytes = IccProfileBytes(*profile);
  if (const int32_t code = OutputProfileFault(bytes)) return Fail(code);
  uint32_t space = IccWord(bytes, 16);
  // CMYK content that every page brought with one CMYK intent of its input keeps that intent (the
  // join wrote its own one of RGB).
  if (const TPdfAIntentSource* source = nullptr;
      FMode == cmFix && cmyk && !rgb && space != cmsSigCmykData && (source = SharedCmykIntent()) &&
      Offer(kConfIntentNotCmyk, FFirstCmykPage, {},
            [&] { return intents.ReplaceGTS_PDFA1Profile(*source->Profile, 4, source->Condition); })) {
    bytes = *source->Profile;
    space = IccWord(bytes, 16);
  }
  if (rgb && space != cmsSigRgbData) return Fail(kConfIntentNotRgb);
  if (cmyk && space != cmsSigCmykData) return Fail(kConfIntentNotCmyk);
  return true;
}

bool TPdfAConformance::CheckOutputIntent() {
  const size_t before = FFindings.size();
  if (IsPdfA1Level() ? CheckPdfA1OutputIntent() : TCustomPdfConformance::CheckOutputIntent()) return true;
  if (FFindings.size() > before) {
    const int32_t rgb = FFirstRgbPage, cmyk = FFirstCmykPage;
    int32_t& page = FFindings.back().Page;
    if (FErrorCode == kConfIntentNotCmyk)
      page = cmyk;
    else if (FErrorCode == kConfIntentNotRgb)
      page = rgb;
    else
      page = rgb >= 0 && (cmyk < 0 || rgb < cmyk) ? rgb : cmyk;
  }
  return false;
}

// ---- Pages ----

bool TPdfAConformance::CheckAppearanceOf(TPdfDictionary& annotation, int32_t page,
                                         const std::string& subtype) {
  TPdfBaseObject* value = annotation.LookupAndResolve("AP");
  if (!value) return true;
  if (value->ObjectType() != otDictionary) return Offer(kConfAppearanceKeys, page, subtype);
  auto& appearance = static_cast<TPdfDictionary&>(*value);
  bool result = true;
  // Only the normal appearance is printed: the others go.
  std::vector<std::string> others;
  for (const TPdfDictionary::TEntry& entry : appearance.Entries())
    if (entry.Key != "N") others.push_back(entry.Key);
  if (!others.empty() && !Offer(kConfAppearanceKeys, page, subtype, [&] {
        for (const std::string& key : others)
          appearance.DeleteKey(key);
        appearance.SetModified(true);
        annotation.SetModified(true);
        return true;
      }))
    result = false;
  const TPdfBaseObject* normal = appearance.LookupAndResolve("N");
  const bool widget = IsWidget(annotation);
  // A widget without a normal appearance is the form's to draw or name.
  if (!normal) return widget ? result : Offer(kConfAppearanceKeys, page, subtype) && result;
  if (widget && InheritedFieldName(annotation, "FT") == "Btn") {
    // A button's appearance is a dictionary of states, even where it has one state only: the one drawn
    // becomes the state the button is in.
    if (normal->ObjectType() != otStream) return result;
    return Offer(kConfButtonAppearance, page, subtype,
                 [&] {
                   std::string state;
                   if (!annotation.LookupName("AS", state) || state.empty()) {
                     const TPdfBaseObject* fieldValue = ResolvedObject(annotation.Lookup("V"));
                     state = fieldValue && fieldValue->ObjectType() == otName
                                 ? static_cast<const TPdfName*>(fieldValue)->Name()
                                 : std::string("Off");
                     if (state.empty()) state = "Off";
                   }
                   auto states = std::make_unique<TPdfDictionary>();
                   states->Add(state, appearance.Lookup("N")->Clone());
                   appearance.Add("N", std::move(states));
                   annotation.AddName("AS", state);
                   appearance.SetModified(true);
                   annotation.SetModified(true);
                   return true;
                 }) &&
           result;
  }
  if (normal->ObjectType() == otStream) return result;
  // Any other annotation has one appearance: the state it is in.
  return Offer(kConfAppearanceNotStream, page, subtype,
               [&] {
                 std::string state;
                 TPdfDictionary* states = nullptr;
                 if (!annotation.LookupName("AS", state) || !appearance.LookupDictionary("N", states))
                   return false;
                 const TPdfBaseObject* chosen = states->LookupAndResolve(state);
                 if (!chosen || chosen->ObjectType() != otStream) return false;
                 std::unique_ptr<TPdfBaseObject> stream = states->Lookup(state)->Clone();
                 appearance.Add("N", std::move(stream));
                 appearance.SetModified(true);
                 annotation.SetModified(true);
                 return true;
               }) &&
         result;
}

bool TPdfAConformance::CheckAnnotationsOf(TPdfDictionary& page, int32_t index) {
  TPdfArray* annots = nullptr;
  if (!page.LookupArray("Annots", annots)) return true;
  bool result = true;
  for (int32_t i = 0; i < annots->Count();) {
    TPdfDictionary* annotation = DictionaryOf(annots->Items(i));
    if (!annotation) {
      ++i;
      continue;
    }
    const auto remove = [&] {
      FRemovedAnnotations.push_back(annotation);
      FRemovedItems.push_back(annots->Take(i));
      annots->SetModified(true);
      page.SetModified(true);
      return true;
    };
    std::string subtype;
    annotation->LookupName("Subtype", subtype);
    if (subtype == "FileAttachment" || !AnnotationKindAllowed(subtype)) {
      const bool file = subtype == "FileAttachment";
      if (Offer(file ? kConfFileAttachment : kConfAnnotationType, index,
                file ? AttachedFileName(*annotation) : subtype, remove))
        continue;
      result = false;
    }
    int32_t flags = 0;
    annotation->LookupInteger("F", flags);
    const int32_t hiding = flags & (kAnnotInvisible | kAnnotHidden | kAnnotNoView);
    if (hiding || !(flags & kAnnotPrint)) {
      // The subject names the flags that kept it from showing, when there were any.
      std::string cleared;
      for (const auto& [bit, name] : {std::pair{kAnnotInvisible, "Invisible"},
                                      std::pair{kAnnotHidden, "Hidden"}, std::pair{kAnnotNoView, "NoView"}})
        if (hiding & bit) cleared += (cleared.empty() ? "" : ", ") + std::string(name);
      if (!Offer(kConfAnnotationFlags, index, cleared, [&] {
            annotation->AddInteger("F",
                                   (flags | kAnnotPrint) & ~(kAnnotInvisible | kAnnotHidden | kAnnotNoView));
            annotation->SetModified(true);
            return true;
          }))
        result = false;
    }
    double alpha = 1;
    if (annotation->LookupReal("CA", alpha) && alpha != 1 && !Offer(kConfAnnotationAlpha, index, subtype))
      result = false;
    // The colours of the annotation itself (its border, its inside) are RGB colours: only an RGB output
    // intent covers them.
    if (TPdfArray* colour = nullptr;
        (annotation->LookupArray("C", colour) || annotation->LookupArray("IC", colour)) &&
        !OutputIntentIsRgb() && !Offer(kConfAnnotationColour, index, subtype))
      result = false;
    result = CheckAppearanceOf(*annotation, index, subtype) && result;
    if (annotation->ContainsKey("AA") && !Offer(kConfAdditionalActions, index, subtype, [&] {
          annotation->DeleteKey("AA");
          annotation->SetModified(true);
          return true;
        }))
      result = false;
    result = CheckAction(*annotation, "A", index) && result;
    ++i;
  }
  return result;
}

void TPdfAConformance::DropReferencesToRemovedAnnotations() {
  if (FRemovedAnnotations.empty()) return;
  std::unordered_set<const TPdfBaseObject*> removed(FRemovedAnnotations.begin(), FRemovedAnnotations.end());
  FRemovedAnnotations.clear();
  // Freed when the clean-up is done.
  const std::vector<std::unique_ptr<TPdfBaseObject>> items = std::move(FRemovedItems);
  FRemovedItems.clear();
  // Where the file refers to an annotation or an object reference (/Type /OBJR): the holder with its key
  // or index.
  struct THold {
    TPdfBaseObject* Holder;
    std::string Key;
    int32_t Index;
    const TPdfBaseObject* Target;
  };
  std::vector<THold> holds;
  // What cannot stand without its target: a pop-up shows its parent's text, and an object reference of
  // the structure tree names nothing without its object.
  std::unordered_multimap<const TPdfBaseObject*, const TPdfBaseObject*> dependents;
  // What may have to go: the annotations removed, and what can depend on one.
  const auto referable = [&](const TPdfBaseObject* target) {
    if (!target || target->ObjectType() != otDictionary) return false;
    if (removed.contains(target)) return true;
    const auto& dictionary = static_cast<const TPdfDictionary&>(*target);
    std::string subtype, type;
    return (dictionary.LookupName("Subtype", subtype) && subtype == "Popup") ||
           (dictionary.LookupName("Type", type) && type == "OBJR");
  };
  WalkObjectGraph(&Catalog(), [&](TPdfBaseObject& object) {
    if (object.ObjectType() == otArray) {
      const auto& array = static_cast<const TPdfArray&>(object);
      for (int32_t i = 0; i < array.Count(); ++i)
        if (const TPdfBaseObject* target = ResolvedObject(array.Items(i)); referable(target))
          holds.push_back({&object, {}, i, target});
    } else if (object.ObjectType() == otDictionary) {
      const auto& dictionary = static_cast<const TPdfDictionary&>(object);
      std::string subtype, type;
      const bool popup = dictionary.LookupName("Subtype", subtype) && subtype == "Popup";
      const bool objectReference = dictionary.LookupName("Type", type) && type == "OBJR";
      for (const TPdfDictionary::TEntry& entry : dictionary.Entries()) {
        const TPdfBaseObject* target = ResolvedObject(entry.Value.get());
        if ((popup && entry.Key == "Parent") || (objectReference && entry.Key == "Obj"))
          dependents.emplace(target, &object);
        if (referable(target)) holds.push_back({&object, entry.Key, -1, target});
      }
    }
    return true;
  });
  std::vector<const TPdfBaseObject*> pending(removed.begin(), removed.end());
  while (!pending.empty()) {
    const TPdfBaseObject* gone = pending.back();
    pending.pop_back();
    const auto [first, last] = dependents.equal_range(gone);
    for (auto it = first; it != last; ++it)
      if (removed.insert(it->second).second) pending.push_back(it->second);
  }
  // Items of an array go from the last, so that the indices noted stay right.
  std::sort(holds.begin(), holds.end(), [](const THold& a, const THold& b) {
    return a.Holder != b.Holder ? std::less<const void*>()(a.Holder, b.Holder) : a.Index > b.Index;
  });
  for (const THold& hold : holds) {
    if (!removed.contains(hold.Target) || removed.contains(hold.Holder)) continue;
    if (hold.Index >= 0)
      static_cast<TPdfArray*>(hold.Holder)->Delete(hold.Index);
    else
      static_cast<TPdfDictionary*>(hold.Holder)->DeleteKey(hold.Key);
    hold.Holder->SetModified(true);
  }
}

bool TPdfAConformance::CheckPages() {
  if (!IsPdfA1Level()) return true;
  Status("Seiten werden überprüft..");
  TPdfPageTree& pages = FDocument->Pages();
  const int32_t count = pages.PageCount();
  bool result = true;
  TContentParseCache cache;
  bool budgetSpent = false;
  // Fonts without a program, each with the first page that shows it.
  std::vector<std::pair<TPdfDictionary*, int32_t>> bareFonts;
  std::unordered_set<const TPdfDictionary*> fontsSeen;
  // Every font the content meets (in the resources it draws with, or set by a graphics state), each
  // with the first page that meets it, judged by the rules of fonts; the fonts text shows, visibly or
  // not; and the font lists that hold each font, from which one that nothing shows may go.
  TPdfAFontRules fontRules(cache);
  std::vector<std::pair<TPdfDictionary*, int32_t>> metFonts;
  std::unordered_set<const TPdfDictionary*> metSeen, usedFonts;
  std::unordered_map<const TPdfDictionary*, std::vector<std::pair<TPdfDictionary*, std::string>>> fontLists;
  // Strings of forms, patterns and glyph procedures already noted (they live as long as the cache).
  std::set<std::pair<const TPdfDictionary*, const std::string*>> lastingShown;
  FIntentRgb = -1;
  // Fonts of the resources that no text shows: given their programs where it can be done, since a
  // reader may still draw with them (a form field edited), but no rule stands on them.
  std::vector<TPdfDictionary*> quietFonts;
  std::unordered_set<const TPdfDictionary*> quietSeen;
  std::unordered_set<const TPdfBaseObject*> usedAnywhere;
  std::vector<TPdfDictionary*> resources;
  std::vector<int32_t> resourcePages;  // the first page that draws with each
  std::unordered_set<const TPdfDictionary*> resourcesSeen;
  FFirstRgbPage = FFirstCmykPage = -1;
  FCmykPages.clear();

  for (int32_t i = 0; i < count; ++i) {
    if (!Progress(i, count)) return false;
    if (pages.IsWritten(i)) continue;
    TPdfObjPageAttributes* page = pages.Page(i);
    if (!page) continue;
    result = CheckAnnotationsOf(*page, i) && result;
    if (page->ContainsKey("AA") && !Offer(kConfAdditionalActions, i, {}, [&] {
          page->DeleteKey("AA");
          page->SetModified(true);
          return true;
        }))
      result = false;

    // The device families of this page alone, for the pages that paint in CMYK.
    const bool cmykBefore = FDeviceColorSpaces.Contains(dcsCMYK);
    FDeviceColorSpaces.Exclude(dcsCMYK);
    TContentUse use(cache);
    use.WalkPage(*page);
    if (TPdfArray* annots = nullptr; page->LookupArray("Annots", annots))
      for (int32_t a = 0; a < annots->Count(); ++a)
        if (TPdfDictionary* annotation = DictionaryOf(annots->Items(a)))
          for (TPdfStream* appearance : AppearanceStreams(*annotation)) {
            use.WalkForm(*appearance);
            usedAnywhere.insert(appearance);
          }

    // Content the walk did not see whole is not known to keep the rules: the page is named, and the
    // file is not said to conform. A spent budget is told at the first page it stops.
    if (use.OverBudget()) {
      if (!budgetSpent) Offer(kConfContentBudget, i, {});
      budgetSpent = true;
      result = false;
    } else if (use.Incomplete()) {
      Offer(IncompleteCode(use.IncompleteReason()), i, {});
      result = false;
    }
    // What the content draws; where it could not be read through, everything it could draw counts.
    std::vector<TPdfDictionary*> fonts = use.VisibleFonts();
    std::vector<TPdfBaseObject*> used = use.Used();
    if (use.Incomplete())
      for (TPdfDictionary* dictionary : use.ResourceDictionaries()) {
        for (const char* key : {"Font", "ExtGState", "XObject", "Pattern", "Shading"})
          if (TPdfDictionary* sub = nullptr; dictionary->LookupDictionary(key, sub))
            for (const TPdfDictionary::TEntry& entry : sub->Entries()) {
              TPdfBaseObject* value = ResolvedObject(entry.Value.get());
              if (!value) continue;
              if (std::string(key) == "Font" && value->ObjectType() == otDictionary)
                fonts.push_back(static_cast<TPdfDictionary*>(value));
              else
                used.push_back(value);
            }
      }
    for (TPdfDictionary* dictionary : use.ResourceDictionaries())
      if (resourcesSeen.insert(dictionary).second) {
        resources.push_back(dictionary);
        resourcePages.push_back(i);
      }
    for (TPdfDictionary* font : fonts) {
      usedFonts.insert(font);
      if (metSeen.insert(font).second) metFonts.emplace_back(font, i);
      if (!HasFontProgram(*font) && fontsSeen.insert(font).second) bareFonts.emplace_back(font, i);
    }
    for (const TContentUse::TShown& text : use.ShownStrings())
      if (!text.Lasting || lastingShown.emplace(text.Font, text.Bytes).second)
        fontRules.NoteShown(*text.Font, *text.Bytes);
    for (TPdfDictionary* dictionary : use.ResourceDictionaries())
      if (TPdfDictionary* list = nullptr; dictionary->LookupDictionary("Font", list))
        for (const TPdfDictionary::TEntry& entry : list->Entries())
          if (TPdfDictionary* font = DictionaryOf(entry.Value.get())) {
            if (use.ShowsInvisibleText(font)) usedFonts.insert(font);
            if (metSeen.insert(font).second) metFonts.emplace_back(font, i);
            fontLists[font].emplace_back(list, entry.Key);
          }
    // Text in render mode 3 shows nothing: a font only such text uses may stay without its program.
    if (FMode == cmFix)
      for (TPdfDictionary* dictionary : use.ResourceDictionaries())
        if (TPdfDictionary* list = nullptr; dictionary->LookupDictionary("Font", list))
          for (const TPdfDictionary::TEntry& entry : list->Entries())
            if (TPdfDictionary* font = DictionaryOf(entry.Value.get());
                font && !use.ShowsInvisibleText(font) && !HasFontProgram(*font) &&
                quietSeen.insert(font).second)
              quietFonts.push_back(font);
    if (use.DeviceColours() & TContentUse::kDeviceGray) FDeviceColorSpaces.Include(dcsGray);
    if (use.DeviceColours() & TContentUse::kDeviceRgb) FDeviceColorSpaces.Include(dcsRGB);
    if (use.DeviceColours() & TContentUse::kDeviceCmyk) FDeviceColorSpaces.Include(dcsCMYK);

    // Transparency: what the page paints through it keeps it (the walk of the objects tells it); a
    // group alone is taken away.
    bool painted = false;
    std::vector<TPdfStream*> groupedForms;
    for (TPdfBaseObject* object : used) {
      usedAnywhere.insert(object);
      painted = painted || !TransparencyOf(object).empty();
      if (object->ObjectType() != otStream) continue;
      auto* xobject = static_cast<TPdfStream*>(object);
      std::string subtype;
      xobject->Dictionary()->LookupName("Subtype", subtype);
      if (subtype == "Form") {
        if (IsTransparencyGroup(xobject->Dictionary())) groupedForms.push_back(xobject);
      } else if (subtype == "Image" && xobject->Dictionary()->ContainsKey("ColorSpace") &&
                 !use.ColoursStandIn(xobject)) {
        // The colours of images (image masks and JPEG 2000 pictures carry their colours themselves),
        // where no default colour space stood in for their device space.
        const size_t before = FFindings.size();
        if (!NoteImageColours(*xobject)) {
          result = false;
          if (FFindings.size() > before) FFindings.back().Page = i;
        }
      }
    }
    // The colours of shadings, painted by "sh" or as shading patterns.
    for (TPdfBaseObject* object : used) {
      TPdfDictionary* shading = DictionaryOf(object);
      if (TPdfDictionary* inner = nullptr;
          shading && shading->ContainsKey("PatternType") && shading->LookupDictionary("Shading", inner))
        shading = inner;
      if (!shading || !shading->ContainsKey("ShadingType") || !shading->ContainsKey("ColorSpace") ||
          use.ColoursStandIn(shading))
        continue;
      const size_t before = FFindings.size();
      if (!NoteColours(*shading)) {
        result = false;
        if (FFindings.size() > before) FFindings.back().Page = i;
      }
    }
    // What the content's operators break stands: the content would have to be written anew.
    for (const int32_t code : ContentFaultCodes(use)) {
      Offer(code, i, {});
      result = false;
    }
    // The first page that paints in a device family, by operators or by pictures, is the one a
    // finding of the output intent names.
    if (FDeviceColorSpaces.Contains(dcsRGB) && FFirstRgbPage < 0) FFirstRgbPage = i;
    if (FDeviceColorSpaces.Contains(dcsCMYK) && FFirstCmykPage < 0) FFirstCmykPage = i;
    if (FDeviceColorSpaces.Contains(dcsCMYK)) FCmykPages.push_back(i);
    if (cmykBefore) FDeviceColorSpaces.Include(dcsCMYK);
    const auto ungroup = [&](TPdfDictionary& owner) {
      return Offer(kConfTransparencyGroup, i, {}, [&] {
        if (painted) return false;
        owner.DeleteKey("Group");
        owner.SetModified(true);
        return true;
      });
    };
    if (IsTransparencyGroup(page) && !ungroup(*page)) result = false;
    for (TPdfStream* form : groupedForms)
      if (IsTransparencyGroup(form->Dictionary()) && !ungroup(*form->Dictionary())) result = false;
  }

  if (FMode == cmFix) DropReferencesToRemovedAnnotations();

  // Fonts of visible text get the programs of their installed faces through the font service.
  for (const auto& [font, page] : bareFonts) {
    std::string name;
    font->LookupName("BaseFont", name);
    std::string reason;
    if (!Offer(kConfFontNotEmbedded, page, name, [&, font = font] {
          if (!FDocument->PdfFontManager()) return false;
          TFontEmbedReport report;
          FDocument->PdfFontManager()->EmbedFonts({font}, report);
          if (!report.Skipped.empty()) reason = report.Skipped.front().second;
          return HasFontProgram(*font);
        })) {
      // Why the font stays without its program.
      FFindings.back().Reason = reason;
      result = false;
    }
  }

  if (FMode == cmFix && FDocument->PdfFontManager()) {
    std::erase_if(quietFonts,
                  [&](TPdfDictionary* font) { return fontsSeen.contains(font) || HasFontProgram(*font); });
    TFontEmbedReport report;
    FDocument->PdfFontManager()->EmbedFonts(quietFonts, report);
  }

  // The rules of fonts, on every font met with the programs it has now. A font that breaks one without
  // a repair of its own, and that no text shows, goes from the font lists that hold it.
  std::unordered_set<const TPdfDictionary*> dropped;
  for (const auto& [font, page] : metFonts)
    for (TPdfAFontRules::TFinding& finding : fontRules.Judge(FDocument->PdfObjectManager(), *font)) {
      std::function<bool()> repair = std::move(finding.Repair);
      if (!repair && !usedFonts.contains(font))
        repair = [&, font = font] {
          if (dropped.insert(font).second)
            for (const auto& [list, key] : fontLists[font]) {
              list->DeleteKey(key);
              list->SetModified(true);
            }
          return true;
        };
      if (!Offer(finding.Code, page, TPdfAFontRules::FontName(*font), repair)) result = false;
    }

  // Transparent graphics states and XObjects, and PostScript, that no content calls go: nothing shows
  // them.
  if (FMode == cmFix)
    for (TPdfDictionary* dictionary : resources)
      for (const char* key : {"ExtGState", "XObject"}) {
        TPdfDictionary* sub = nullptr;
        if (!dictionary->LookupDictionary(key, sub)) continue;
        std::vector<std::string> unused;
        for (const TPdfDictionary::TEntry& entry : sub->Entries())
          if (TPdfBaseObject* value = ResolvedObject(entry.Value.get());
              value && !usedAnywhere.contains(value) &&
              (!TransparencyOf(value).empty() || IsPostScript(value)))
            unused.push_back(entry.Key);
        for (const std::string& name : unused)
          sub->DeleteKey(name);
        if (!unused.empty()) {
          sub->SetModified(true);
          dictionary->SetModified(true);
        }
      }

  // A form that nothing draws shows nothing, but it stands in the file, where its content must keep the
  // rules as well: one that breaks them goes from the resources that name it, and is named.
  FDrawn = usedAnywhere;
  if (FMode == cmFix)
    for (size_t r = 0; r < resources.size(); ++r) {
      TPdfDictionary* sub = nullptr;
      if (!resources[r]->LookupDictionary("XObject", sub)) continue;
      std::vector<std::string> broken;
      for (const TPdfDictionary::TEntry& entry : sub->Entries())
        if (TPdfBaseObject* value = ResolvedObject(entry.Value.get());
            IsForm(value) && !usedAnywhere.contains(value) &&
            !UndrawnFormFaults(cache, static_cast<TPdfStream&>(*value)).empty())
          broken.push_back(entry.Key);
      for (const std::string& name : broken)
        if (!Offer(kConfUndrawnFormContent, resourcePages[r], name, [&] {
              sub->DeleteKey(name);
              sub->SetModified(true);
              resources[r]->SetModified(true);
              return true;
            }))
          result = false;
    }

  // The colours against the output intent, and what remains object by object (Validate checks both
  // after the pages, Fix here); the intent's profile is read before the document's profiles spend
  // their budget.
  if (FMode == cmFix) {
    if (!CheckOutputIntent()) result = false;
    result = CheckObjectRules() && result;
  }
  return result;
}
