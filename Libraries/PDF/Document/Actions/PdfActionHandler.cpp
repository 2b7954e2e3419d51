/*
 * Turns PDF action dictionaries into action objects and runs them together with the actions
 * chained after them. ParseActionObject picks the class from /S, fills it with the parser for that
 * kind and follows /Next recursively, giving a tree of owned actions. Execute walks such a tree
 * depth first and offers an action to OnAction, when set, before the action's own Execute. One set
 * of visited dictionaries is shared by a whole parse, and kMaxActionDepth limits both walks.
 * Destinations and optional content groups are looked up through FDocument and stay unfilled
 * without it.
 */
#include "Libraries/PDF/Document/Actions/PdfActionHandler.h"

#include <algorithm>
#include <cmath>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

const TPdfBaseObject* Resolved(const TPdfBaseObject* object) {
  return object && object->ObjectType() == otReference ? object->AsObject() : object;
}

const TPdfDictionary* AsDictionary(const TPdfBaseObject* object) {
  object = Resolved(object);
  return object && object->ObjectType() == otDictionary ? static_cast<const TPdfDictionary*>(object)
                                                        : nullptr;
}

// Removes enclosing double quotes while the text has two characters and both ends are one, then single
// quotes the same way.
std::string Unquoted(std::string text) {
  // The order of the quotes matters: "'a.pdf'" loses both pairs, while '"a.pdf"' loses just the
  // single ones, since double quotes were tried first. The length test keeps a lone quote from
  // counting as both ends.
  for (char quote : {'"', '\''}) {
    while (text.size() >= 2 && text.front() == quote && text.back() == quote)
      text = text.substr(1, text.size() - 2);
  }
  return text;
}

// The decoded bytes of a stream, read from a copy so that the document's stream stays as it was read.
std::vector<uint8_t> DecodedBytes(const TPdfStream& stream) {
  return stream.Clone()->DecodedStreamAsByteArray();
}

// A stream's decoded bytes are read as a PDF text string, so short and long scripts give the same
// kind of result. Null and other object kinds give an empty string.
std::string TextOf(const TPdfBaseObject* object) {
  object = Resolved(object);
  if (!object) return {};
  if (object->ObjectType() == otString) return static_cast<const TPdfString*>(object)->TextAsUnicode();
  if (object->ObjectType() == otStream) {
    const std::vector<uint8_t> bytes = DecodedBytes(*static_cast<const TPdfStream*>(object));
    return PdfTextStringToUnicode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return {};
}

// A field is named by a string or by the /T of its dictionary. Other entries are skipped, so the
// list can be shorter than the array; without /Fields it is left empty.
void ParseFieldList(const TPdfDictionary& dictionary, std::vector<std::string>& fields) {
  fields.clear();
  TPdfArray* array = nullptr;
  if (!dictionary.LookupArray("Fields", array)) return;
  for (int32_t i = 0; i < array->Count(); ++i) {
    const TPdfBaseObject* item = Resolved(array->Items(i));
    if (!item) continue;
    if (item->ObjectType() == otString) {
      fields.push_back(static_cast<const TPdfString*>(item)->TextAsUnicode());
    } else if (item->ObjectType() == otDictionary) {
      std::string name;
      if (static_cast<const TPdfDictionary*>(item)->LookupUnicodeString("T", name)) fields.push_back(name);
    }
  }
}

// The format tests overwrite each other, so their order decides: 0x24 sets HTML, then XFDF, and
// XFDF stays. With no format bit the result is FDF. The other settings change only when their bit
// is set.
void ParseSubmitFlags(TPdfSubmitFormAction& action, int32_t flags) {
  if (flags & 1) action.FieldMethod = fmExclude;
  if (flags & 2) action.IncludeNoValueFields = true;
  action.ExportFormat = fefFDF;
  if (flags & 4) action.ExportFormat = fefHTML;
  if (flags & 8) action.SubmitMethod = smGET;
  if (flags & 0x10) action.SubmitCoordinates = true;
  if (flags & 0x20) action.ExportFormat = fefXFDF;
  if (flags & 0x40) action.IncludeAppendSaves = true;
  if (flags & 0x80) action.IncludeAnnotations = true;
  if (flags & 0x100) action.ExportFormat = fefPDF;
  if (flags & 0x200) action.CanonicalFormat = true;
  if (flags & 0x400) action.ExclNonUserAnnots = true;
  if (flags & 0x800) action.ExclFKey = true;
  if (flags & 0x2000) action.EmbedForm = true;
}

// References are keyed by object number and strings by their text; arrays are walked, and other
// kinds add nothing. References are stored without being followed, so one to an array inside an
// array is a single target. The map borrows its pointers from the parsed objects, which must
// outlive their use.
void CollectHideTargets(const TPdfBaseObject* target, std::map<std::string, TPdfBaseObject*>& annots,
                        int32_t depth) {
  if (!target || depth > kMaxActionDepth) return;
  if (target->ObjectType() == otReference) {
    // The first target of a key stays.
    annots.emplace(IntToStr(target->ObjectID()), const_cast<TPdfBaseObject*>(target));
    return;
  }
  if (target->ObjectType() == otString) {
    annots.emplace(static_cast<const TPdfString*>(target)->TextAsUnicode(),
                   const_cast<TPdfBaseObject*>(target));
  } else if (target->ObjectType() == otArray) {
    for (const auto& item : static_cast<const TPdfArray*>(target)->ItemList())
      CollectHideTargets(item.get(), annots, depth + 1);
  }
}

}  // namespace

// A /Win or else a /DOS dictionary replaces the action's own as the place to look, and the outer
// /UF and /F are then not consulted. The value may be a string or a file specification dictionary,
// whose keys are tried in list order.
std::string TPdfActionHandler::ParseFileSpecification(const TPdfDictionary& dictionary) {
  const TPdfDictionary* source = &dictionary;
  TPdfDictionary* platform = nullptr;
  if (dictionary.LookupDictionary("Win", platform) || dictionary.LookupDictionary("DOS", platform))
    source = platform;
  const TPdfBaseObject* value = source->LookupAndResolve("UF");
  if (!value) value = source->LookupAndResolve("F");
  std::string text;
  if (value && value->ObjectType() == otString) {
    text = static_cast<const TPdfString*>(value)->TextAsUnicode();
  } else if (value && value->ObjectType() == otDictionary) {
    const auto& spec = *static_cast<const TPdfDictionary*>(value);
    for (const char* key : {"UF", "F", "Win", "DOS"})
      if (spec.LookupUnicodeString(key, text)) break;
  }
  // Drops a backslash that follows one already kept, so a run of three becomes one. The empty test
  // must come first, since back() on an empty string is undefined.
  std::string collapsed;
  for (char c : text)
    if (c != '\\' || collapsed.empty() || collapsed.back() != '\\') collapsed += c;
  return Unquoted(std::move(collapsed));
}

std::unique_ptr<TPdfCustomAction> TPdfActionHandler::ParseActionObject(const TPdfBaseObject* actionObj) {
  std::unordered_set<const TPdfDictionary*> seen;
  return ParseAction(actionObj, seen, 0);
}

std::unique_ptr<TPdfCustomAction> TPdfActionHandler::ParseAction(
    const TPdfBaseObject* actionObj, std::unordered_set<const TPdfDictionary*>& seen, int32_t depth) {
  const TPdfDictionary* dictionary = AsDictionary(actionObj);
  std::string kind;
  if (!dictionary || !dictionary->LookupName("S", kind)) return nullptr;
  std::unique_ptr<TPdfCustomAction> action = CreateActionOfType(ActionTypeByName(kind));
  if (!action) return nullptr;
  // Recorded before /Next is read, so that a link back to this dictionary is already known when
  // append tests for it.
  seen.insert(dictionary);
  bool flag = false;
  // The casts below hold only while CreateActionOfType builds the class that the case for its type
  // expects; atGoToR and atGoToE share one class.
  switch (action->ActionType()) {
    case atGoTo:
      ParseDestination(static_cast<TPdfGotoAction&>(*action).Destination(), dictionary->Lookup("D"));
      break;
    case atGoToR:
    case atGoToE: {
      auto& remote = static_cast<TPdfGotoRemoteAction&>(*action);
      ParseDestination(remote.Destination(), dictionary->Lookup("D"));
      remote.FileName = ParseFileSpecification(*dictionary);
      if (dictionary->LookupBoolean("NewWindow", flag)) remote.NewWindow = flag;
      break;
    }
    case atLaunch: {
      auto& launch = static_cast<TPdfLaunchAction&>(*action);
      launch.FileName = ParseFileSpecification(*dictionary);
      TPdfDictionary* win = nullptr;
      if (dictionary->LookupDictionary("Win", win)) {
        std::string text;
        if (win->LookupString("O", text) && SameTextAscii(text, "print")) launch.Operation = loPrint;
        if (win->LookupString("D", text)) launch.Directory = text;
        if (win->LookupString("P", text)) launch.Parameters = Unquoted(text);
      }
      break;
    }
    case atURI: {
      std::string uri;
      if (dictionary->LookupString("URI", uri)) static_cast<TPdfURIAction&>(*action).URI = uri;
      break;
    }
    case atSound:
      ParseSoundAction(static_cast<TPdfSoundAction&>(*action), *dictionary);
      break;
    case atHide:
      ParseHideAction(static_cast<TPdfHideAnnotAction&>(*action), *dictionary);
      break;
    case atNamed: {
      std::string name;
      if (dictionary->LookupName("N", name)) static_cast<TPdfNamedAction&>(*action).NamedAction = name;
      break;
    }
    case atSubmitForm: {
      auto& submit = static_cast<TPdfSubmitFormAction&>(*action);
      submit.URI = ParseFileSpecification(*dictionary);
      ParseFieldList(*dictionary, submit.Fields);
      int32_t flags = 0;
      dictionary->LookupInteger("Flags", flags);
      ParseSubmitFlags(submit, flags);
      break;
    }
    case atResetForm: {
      auto& reset = static_cast<TPdfResetFormAction&>(*action);
      ParseFieldList(*dictionary, reset.Fields);
      int32_t flags = 0;
      if (dictionary->LookupInteger("Flags", flags) && (flags & 1)) reset.FieldMethod = fmExclude;
      break;
    }
    case atImportData:
      static_cast<TPdfImportDataAction&>(*action).FileName = ParseFileSpecification(*dictionary);
      break;
    case atJavaScript:
      static_cast<TPdfJavaScriptAction&>(*action).JavaScript = TextOf(dictionary->Lookup("JS"));
      break;
    case atSetOCGState:
      ParseSetOCGStateAction(static_cast<TPdfSetOCGAction&>(*action), *dictionary);
      break;
    case atRendition:
      ParseRenditionAction(static_cast<TPdfRenditionAction&>(*action), *dictionary);
      break;
    default:
      break;
  }
  // An ID of -1 marks an action whose dictionary has no positive object number.
  action->SetObjectID(dictionary->ObjectID() > 0 ? dictionary->ObjectID() : -1);

  // The chain: each dictionary once, so a /Next that leads back (to this action or one before) ends.
  const TPdfBaseObject* next = Resolved(dictionary->Lookup("Next"));
  if (!next || depth >= kMaxActionDepth) return action;
  // The set grows while an array is walked, so the test is made per item. With /Next [B C] and B
  // itself leading to C, C is parsed under B and skipped as the second item, and so runs once.
  auto append = [&](const TPdfBaseObject* item) {
    const TPdfDictionary* target = AsDictionary(item);
    if (!target || seen.contains(target)) return;
    action->Next().Add(ParseAction(target, seen, depth + 1));
  };
  if (next->ObjectType() == otArray) {
    for (const auto& item : static_cast<const TPdfArray*>(next)->ItemList())
      append(item.get());
  } else if (next->ObjectType() == otDictionary) {
    append(next);
  }
  return action;
}

// The page is set first and stays even if the location part is unusable; an index of 0 from
// FindPage becomes page 1. An unknown location name or a wrong element count leaves Location as it
// was.
void TPdfActionHandler::ParseDestination(TPdfDestination& destination, const TPdfBaseObject* destinationObj) {
  if (!FDocument || !destinationObj) return;
  const TPdfArray* array = ResolveExplicitDestination(FDocument->Catalog(), destinationObj);
  if (!array || array->Count() < 1) return;
  destination.PageNo = FDocument->Pages().FindPage(array->Items(0)) + 1;
  std::string location;
  if (array->Count() < 2 || !array->GetNameValue(1, location)) return;
  const int32_t count = array->Count();
  // Entries that are no numbers leave the field untouched: [page /XYZ null 700 null] has the five
  // elements needed and sets Top to 700, while Left and ZoomFactor keep their values.
  auto number = [&](int32_t index, float& into) {
    const TPdfBaseObject* item = Resolved(array->Items(index));
    if (item && item->ObjectType() == otNumber)
      into = float(static_cast<const TPdfNumber*>(item)->AsSingle());
  };
  if (SameTextAscii(location, "XYZ")) {
    if (count != 5) return;
    destination.Location = dtXYZ;
    number(2, destination.Left);
    number(3, destination.Top);
    number(4, destination.ZoomFactor);
  } else if (SameTextAscii(location, "Fit")) {
    destination.Location = dtFit;
  } else if (SameTextAscii(location, "FitH") || SameTextAscii(location, "FitBH")) {
    if (count != 3) return;
    destination.Location = SameTextAscii(location, "FitH") ? dtFitH : dtFitBH;
    number(2, destination.Top);
  } else if (SameTextAscii(location, "FitV") || SameTextAscii(location, "FitBV")) {
    if (count != 3) return;
    destination.Location = SameTextAscii(location, "FitV") ? dtFitV : dtFitBV;
    number(2, destination.Left);
  } else if (SameTextAscii(location, "FitR")) {
    if (count != 6) return;
    destination.Location = dtFitR;
    number(2, destination.Left);
    number(3, destination.Top);
    number(4, destination.Right);
    number(5, destination.Bottom);
  } else if (SameTextAscii(location, "FitB")) {
    destination.Location = dtFitB;
  }
}

void TPdfActionHandler::ParseSoundAction(TPdfSoundAction& action, const TPdfDictionary& actionDict) {
  TPdfStream* sound = nullptr;
  if (actionDict.LookupStream("Sound", sound)) ParseSoundAction(action, *sound);
}

// The format fields are filled first because the WAV header below is built from them; without /R
// or /B it uses the values the action already holds. Data of unsuitable size leaves DataStream
// empty.
void TPdfActionHandler::ParseSoundAction(TPdfSoundAction& action, TPdfStream& soundStream) {
  const TPdfDictionary& dictionary = *soundStream.Dictionary();
  int32_t value = 0;
  action.Sound().Channels = dictionary.LookupInteger("C", value) && value > 1 ? 2 : 1;
  if (dictionary.LookupInteger("R", value)) action.Sound().SamplesPerSecond = value;
  if (dictionary.LookupInteger("B", value)) action.Sound().BitsPerSample = value;
  double volume = 1.0;
  if (!dictionary.LookupReal("Volume", volume)) volume = 1.0;
  action.Volume = std::clamp(volume, 0.0, 1.0);
  bool flag = false;
  if (dictionary.LookupBoolean("Synchronous", flag)) action.Synchronous = flag;
  if (dictionary.LookupBoolean("Repeat", flag)) action.RepeatSound = flag;
  if (dictionary.LookupBoolean("Mix", flag)) action.Mix = flag;

  std::vector<uint8_t>& out = action.DataStream();
  out.clear();
  const std::vector<uint8_t> data = DecodedBytes(soundStream);
  // The minimum also makes sure that the four bytes compared next exist.
  if (data.size() < 64) return;
  if (std::equal(data.begin(), data.begin() + 4, "RIFF")) {
    out = data;
    return;
  }
  // Keeps the 32-bit size 40 + n from wrapping round.
  if (data.size() > UINT32_MAX - 48) return;
  const uint32_t n = uint32_t(data.size());
  const uint16_t channels = uint16_t(action.Sound().Channels);
  const uint32_t rate = uint32_t(action.Sound().SamplesPerSecond);
  const uint16_t bits = uint16_t(action.Sound().BitsPerSample);
  // Bytes per sample frame: 2 channels of 16 bits give 32 >> 3 = 4, which at 44100 frames a second
  // makes a byte rate of 176400.
  const uint16_t blockAlign = uint16_t((uint32_t(channels) * bits) >> 3);
  out.reserve(48 + size_t(n));
  auto text = [&](const char* four) { out.insert(out.end(), four, four + 4); };
  auto u16 = [&](uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto u32 = [&](uint32_t v) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  text("RIFF");
  // Counts what follows this field: 4 for WAVE, 8 + 20 for the fmt chunk, 8 for the head of the
  // data chunk, then n. The 8 bytes up to here bring the header to the 48 reserved.
  u32(40 + n);
  text("WAVE");
  text("fmt ");
  u32(20);
  u16(1);
  u16(channels);
  u32(rate);
  u32(uint32_t(blockAlign) * rate);
  u16(blockAlign);
  u16(bits);
  // Two zero words bring the fmt chunk from the 16 bytes written so far to the declared 20.
  u16(0);
  u16(0);
  text("data");
  u32(n);
  if (action.Volume == 1.0) {
    out.insert(out.end(), data.begin(), data.end());
  } else {
    for (uint8_t b : data)
      out.push_back(uint8_t(std::floor(double(b) * action.Volume + 0.5)));
  }
}

void TPdfActionHandler::ParseHideAction(TPdfHideAnnotAction& action, const TPdfDictionary& actionDict) {
  bool hide = true;
  action.Hide = actionDict.LookupBoolean("H", hide) ? hide : true;
  action.Annots().clear();
  const TPdfBaseObject* target = actionDict.Lookup("T");
  // A reference to a string or an array is followed; one to an annotation names it by its number.
  const TPdfBaseObject* resolved = Resolved(target);
  if (resolved && (resolved->ObjectType() == otString || resolved->ObjectType() == otArray))
    target = resolved;
  CollectHideTargets(target, action.Annots(), 0);
}

// A name sets the state for the groups after it until the next known name: [/OFF a b /Toggle c]
// turns a and b off and toggles c. Groups before any name get ON, and references without a
// matching group are dropped.
void TPdfActionHandler::ParseSetOCGStateAction(TPdfSetOCGAction& action, const TPdfDictionary& dictionary) {
  TPdfArray* states = nullptr;
  TPdfOptionalContent* content = FDocument ? FDocument->Catalog().OCProperties() : nullptr;
  if (dictionary.LookupArray("State", states)) {
    TOCGStateAction current = saON;
    for (const auto& item : states->ItemList()) {
      if (item->ObjectType() == otName) {
        const std::string& name = static_cast<const TPdfName&>(*item).Name();
        if (SameTextAscii(name, "ON")) current = saON;
        if (SameTextAscii(name, "OFF")) current = saOFF;
        if (SameTextAscii(name, "Toggle")) current = saToggle;
      } else if (item->ObjectType() == otReference && content) {
        if (TPdfOptionalContentItem* group =
                content->FindOCGByReference(static_cast<const TPdfReference*>(item.get())))
          action.States.push_back({current, group->Name(), group});
      }
    }
  }
  bool preserve = true;
  action.PreserveRB = dictionary.LookupBoolean("PreserveRB", preserve) ? preserve : true;
}

// Works inwards from /R to its clip /C and the clip's data /D, returning at the first missing
// level with the values found so far kept. The script is read ahead of /R, so an action without a
// rendition still gets it.
void TPdfActionHandler::ParseRenditionAction(TPdfRenditionAction& action, const TPdfDictionary& dictionary) {
  int32_t operation = 0;
  if (dictionary.LookupInteger("OP", operation) && operation >= 0 && operation <= 4)
    action.Operation = TPdfRenditionOperation(operation);
  action.JavaScript = TextOf(dictionary.Lookup("JS"));
  TPdfDictionary* rendition = nullptr;
  if (!dictionary.LookupDictionary("R", rendition)) return;
  TPdfRendition& target = action.Rendition();
  std::string text;
  if (rendition->LookupName("S", text)) {
    if (SameTextAscii(text, "MR")) target.RenditionType = rtMedia;
    if (SameTextAscii(text, "SR")) target.RenditionType = rtSelector;
  }
  if (rendition->LookupUnicodeString("N", text)) target.Name = text;
  TPdfDictionary* clip = nullptr;
  if (!rendition->LookupDictionary("C", clip)) return;
  if (clip->LookupString("CT", text)) target.MimeType = text;
  if (clip->LookupUnicodeString("N", text)) target.MediaClipName = text;
  TPdfDictionary* data = nullptr;
  if (!clip->LookupDictionary("D", data)) return;
  // Runs after the clip's own /N, so a file name found here replaces it; /F is tried just when /UF
  // gives nothing.
  if (data->LookupUnicodeString("UF", text) || data->LookupUnicodeString("F", text))
    target.MediaClipName = text;
  TPdfDictionary* ef = nullptr;
  TPdfStream* stream = nullptr;
  if (data->LookupDictionary("EF", ef) && ef->LookupStream("F", stream))
    target.DataStream = std::make_unique<std::vector<uint8_t>>(DecodedBytes(*stream));
}

void TPdfActionHandler::Execute(const TPdfBaseObject* actionObj) {
  // The parsed tree lives only for this call, so an OnAction handler must not keep a reference to
  // the action it is given.
  std::unique_ptr<TPdfCustomAction> action = ParseActionObject(actionObj);
  Execute(action.get());
}

void TPdfActionHandler::Execute(TPdfCustomAction* action) {
  ExecuteActionChain(action, 0);
}

// Runs the action, then each successor with its whole chain before the next one. Setting handled
// suppresses just this action's Execute; its successors still run. The depth limit matches the
// parser's, so a parsed chain is not cut short here.
void TPdfActionHandler::ExecuteActionChain(TPdfCustomAction* action, int32_t depth) {
  if (!action || depth > kMaxActionDepth) return;
  bool handled = false;
  if (OnAction) OnAction(this, *action, handled);
  if (!handled) action->Execute(Environment());
  for (int32_t i = 0; i < action->Next().Count(); ++i) {
    TPdfCustomAction* next = action->Next().GetAction(i);
    // Skips an action that lists itself; longer loops end at the depth limit.
    if (next != action) ExecuteActionChain(next, depth + 1);
  }
}
