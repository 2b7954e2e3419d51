// The PDF/A-1 rules of TPdfAConformance beyond those of the catalog: what a file must hold, and must not,
// to look the same in an archive for as long as it is kept.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Libraries/PDF/Document/Annotations/AcroFormHandler.h"
#include "Libraries/PDF/Document/Annotations/FieldAppearance.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Conformance/ContentUse.h"
#include "Libraries/PDF/Document/Conformance/ObjectGraphWalk.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/EmbeddedFile.h"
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

// The annotation kinds of PDF 1.4; FileAttachment, Sound and Movie are not allowed in PDF/A-1 files.
bool AnnotationKindAllowed(const std::string& subtype) {
  static const std::set<std::string, std::less<>> kinds = {
      "Text",    "Link",     "FreeText",  "Line",      "Square",      "Circle",
      "Polygon", "PolyLine", "Highlight", "Underline", "Squiggly",    "StrikeOut",
      "Stamp",   "Ink",      "Popup",     "Widget",    "PrinterMark", "TrapNet"};
  return kinds.contains(subtype);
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
  if (state->LookupReal("ca", alpha) && alpha < 1) codes.push_back(kConfFillTransparency);
  if (state->LookupReal("CA", alpha) && alpha < 1) codes.push_back(kConfStrokeTransparency);
  if (state->ContainsKey("BM") && !BlendModeNormal(state->Lookup("BM"))) codes.push_back(kConfBlendMode);
  return codes;
}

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
  if (spec && spec->ObjectType() == otString) annotation.LookupString("FS", name);
  return name;
}

// Calls visit for every stream reachable from root, each once.
template <class F>
void ForEachStream(TPdfBaseObject* root, F&& visit) {
  WalkObjectGraph(root, [&](TPdfBaseObject& object) {
    if (object.ObjectType() == otStream) visit(static_cast<TPdfStream&>(object));
    return true;
  });
}

bool IsImage(const TPdfStream& stream) {
  std::string subtype;
  return stream.Dictionary() && stream.Dictionary()->LookupName("Subtype", subtype) && subtype == "Image";
}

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
  return result;
}

bool TPdfAConformance::CheckForm() {
  TPdfDictionary* form = nullptr;
  TPdfArray* fields = nullptr;
  if (!Catalog().LookupDictionary("AcroForm", form)) return true;
  bool result = true;
  // Every field and widget, each once; a terminal field without kids is its own widget.
  struct TNode {
    TPdfDictionary* Field;
    std::string Name;
  };
  std::vector<TNode> widgets;
  std::unordered_set<const TPdfDictionary*> seen;
  std::vector<TNode> stack;
  if (form->LookupArray("Fields", fields))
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
  bool needAppearances = false;
  if (!form->LookupBoolean("NeedAppearances", needAppearances) || !needAppearances) return result;
  // The flag declares the drawings of the fields stale: it may go only where every field is drawn anew
  // from its value.
  std::vector<TUndrawnField> undrawn;
  bool rebuilt = false;
  const auto rebuild = [&] {
    undrawn = FDocument->AcroFormHandler().RebuildAppearances();
    rebuilt = true;
    if (!undrawn.empty()) return false;
    form->DeleteKey("NeedAppearances");
    form->SetModified(true);
    MarkCatalogModified();
    return true;
  };
  if (Offer(kConfNeedAppearances, -1, {}, rebuild)) return result;
  if (!rebuilt) undrawn = FDocument->AcroFormHandler().UndrawableFields();
  std::unordered_map<const TPdfDictionary*, const std::string*> names;
  for (const TNode& widget : widgets)
    names.emplace(widget.Field, &widget.Name);
  for (const TUndrawnField& field : undrawn) {
    const auto name = names.find(field.Widget);
    Offer(field.ValueNotDrawable ? kConfFieldValueNotDrawable : kConfFieldWithoutAppearance,
          FDocument->Pages().FindPage(field.Widget->Lookup("P")),
          name != names.end() ? *name->second : std::string());
  }
  return false;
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

void TPdfAConformance::RepairStreams() {
  ForEachStream(&Catalog(), [&](TPdfStream& stream) {
    // The copy of a page already turned LZW into Flate; a document saved as it is gets the same.
    if (stream.FilterList().HasFilter(sfLZW))
      Offer(kConfLzw, -1, {}, [&] {
        stream.FilterList().ReplaceLzwFilter();
        stream.SetModified(true);
        return true;
      });
    bool interpolate = false;
    if (IsImage(stream) && stream.Dictionary()->LookupBoolean("Interpolate", interpolate) && interpolate)
      Offer(kConfImageInterpolate, -1, {}, [&] {
        stream.Dictionary()->DeleteKey("Interpolate");
        stream.SetModified(true);
        return true;
      });
  });
}

bool TPdfAConformance::CheckObjects() {
  bool result = TCustomPdfConformance::CheckObjects();
  if (!IsPdfA1Level()) return result;
  ForEachStream(&Catalog(), [&](TPdfStream& stream) {
    if (stream.FilterList().HasFilter(sfLZW) && !Offer(kConfLzw, -1, {})) result = false;
    bool interpolate = false;
    if (IsImage(stream) && stream.Dictionary()->LookupBoolean("Interpolate", interpolate) && interpolate &&
        !Offer(kConfImageInterpolate, -1, {}))
      result = false;
  });
  return result;
}

bool TPdfAConformance::CheckOutputIntent() {
  const size_t before = FFindings.size();
  if (TCustomPdfConformance::CheckOutputIntent()) return true;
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
      annots->Delete(i);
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
    if (annotation->LookupReal("CA", alpha) && alpha < 1 && !Offer(kConfAnnotationAlpha, index, subtype))
      result = false;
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
  // Fonts of the resources that no text shows: given their programs where it can be done, since a
  // reader may still draw with them (a form field edited), but no rule stands on them.
  std::vector<TPdfDictionary*> quietFonts;
  std::unordered_set<const TPdfDictionary*> quietSeen;
  std::unordered_set<const TPdfBaseObject*> usedAnywhere;
  std::vector<TPdfDictionary*> resources;
  std::unordered_set<const TPdfDictionary*> resourcesSeen;
  FFirstRgbPage = FFirstCmykPage = -1;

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

    TContentUse use(cache);
    use.WalkPage(*page);
    if (TPdfArray* annots = nullptr; page->LookupArray("Annots", annots))
      for (int32_t a = 0; a < annots->Count(); ++a)
        if (TPdfDictionary* annotation = DictionaryOf(annots->Items(a)))
          for (TPdfStream* appearance : AppearanceStreams(*annotation))
            use.WalkForm(*appearance);

    // Content beyond the document's budget is not known to keep the rules: the first page it stops at
    // is named, and the file is not said to conform.
    if (use.OverBudget() && !budgetSpent) {
      budgetSpent = true;
      Offer(kConfContentBudget, i, {});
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
      if (resourcesSeen.insert(dictionary).second) resources.push_back(dictionary);
    for (TPdfDictionary* font : fonts)
      if (!HasFontProgram(*font) && fontsSeen.insert(font).second) bareFonts.emplace_back(font, i);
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

    // Transparency: what the page paints through it keeps it; a group alone is taken away.
    std::set<int32_t> painted;
    std::vector<TPdfStream*> groupedForms;
    std::set<int32_t> others;
    for (TPdfBaseObject* object : used) {
      usedAnywhere.insert(object);
      for (const int32_t code : TransparencyOf(object))
        painted.insert(code);
      if (object->ObjectType() == otDictionary) {
        // Transfer functions of a graphics state change colours for one kind of device only.
        const auto& state = *static_cast<TPdfDictionary*>(object);
        std::string transfer;
        if (state.ContainsKey("TR") ||
            (state.ContainsKey("TR2") && !(state.LookupName("TR2", transfer) && transfer == "Default")))
          others.insert(kConfTransferCurve);
        continue;
      }
      if (object->ObjectType() != otStream) continue;
      auto* xobject = static_cast<TPdfStream*>(object);
      std::string subtype;
      xobject->Dictionary()->LookupName("Subtype", subtype);
      if (subtype == "Form") {
        if (IsTransparencyGroup(xobject->Dictionary())) groupedForms.push_back(xobject);
      } else if (subtype == "PS") {
        others.insert(kConfPostScriptXObject);
      } else if (subtype == "Image" && xobject->Dictionary()->ContainsKey("ColorSpace")) {
        // Colours, alternates, OPI and intents of images (image masks and JPEG 2000 pictures carry
        // their colours themselves).
        const size_t before = FFindings.size();
        if (!CheckXObject(xobject)) {
          result = false;
          if (FFindings.size() > before) FFindings.back().Page = i;
        }
      }
    }
    // Inline images keep what they carry: the content would have to be written anew.
    const uint8_t inline_ = use.InlineImageFaults();
    if (inline_ & TContentUse::kInlineInterpolate) others.insert(kConfImageInterpolate);
    if (inline_ & TContentUse::kInlineLzw) others.insert(kConfLzw);
    if (inline_ & TContentUse::kInlineIntent) others.insert(kConfUnknownIntent);
    for (const int32_t code : others) {
      Offer(code, i, {});
      result = false;
    }
    // The first page that paints in a device family, by operators or by pictures, is the one a
    // finding of the output intent names.
    if (FDeviceColorSpaces.Contains(dcsRGB) && FFirstRgbPage < 0) FFirstRgbPage = i;
    if (FDeviceColorSpaces.Contains(dcsCMYK) && FFirstCmykPage < 0) FFirstCmykPage = i;
    // In a file as it stands, a transparent entry is one even where no content calls it.
    if (FMode == cmValidate)
      for (TPdfDictionary* dictionary : use.ResourceDictionaries())
        for (const char* key : {"ExtGState", "XObject"})
          if (TPdfDictionary* sub = nullptr; dictionary->LookupDictionary(key, sub))
            for (const TPdfDictionary::TEntry& entry : sub->Entries())
              for (const int32_t code : TransparencyOf(entry.Value.get()))
                painted.insert(code);
    for (const int32_t code : painted) {
      Offer(code, i, {});
      result = false;
    }
    const auto ungroup = [&](TPdfDictionary& owner) {
      return Offer(kConfTransparencyGroup, i, {}, [&] {
        if (!painted.empty()) return false;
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
    if (!Offer(kConfFontNotEmbedded, page, name, [&, font = font] {
          if (!FDocument->PdfFontManager()) return false;
          TFontEmbedReport report;
          FDocument->PdfFontManager()->EmbedFonts({font}, report);
          return HasFontProgram(*font);
        }))
      result = false;
  }

  if (FMode == cmFix && FDocument->PdfFontManager()) {
    std::erase_if(quietFonts,
                  [&](TPdfDictionary* font) { return fontsSeen.contains(font) || HasFontProgram(*font); });
    TFontEmbedReport report;
    FDocument->PdfFontManager()->EmbedFonts(quietFonts, report);
  }

  // Transparent graphics states and XObjects that no content calls go: nothing shows them.
  if (FMode == cmFix)
    for (TPdfDictionary* dictionary : resources)
      for (const char* key : {"ExtGState", "XObject"}) {
        TPdfDictionary* sub = nullptr;
        if (!dictionary->LookupDictionary(key, sub)) continue;
        std::vector<std::string> unused;
        for (const TPdfDictionary::TEntry& entry : sub->Entries())
          if (TPdfBaseObject* value = ResolvedObject(entry.Value.get());
              value && !usedAnywhere.contains(value) && !TransparencyOf(value).empty())
            unused.push_back(entry.Key);
        for (const std::string& name : unused)
          sub->DeleteKey(name);
        if (!unused.empty()) {
          sub->SetModified(true);
          dictionary->SetModified(true);
        }
      }

  // Colours against the output intent (Validate checks it after the pages, Fix here).
  if (FMode == cmFix && !CheckOutputIntent()) result = false;
  return result;
}
