// Reading back the text of pages through our font layer, as text code does: each shown string
// through the font item of the font selected for it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/PdfFontItem.h"
#include "Libraries/PDF/Objects/PdfStream.h"

// A font object for a document font dictionary, loaded and prepared the way the font service does.
inline std::unique_ptr<TPdfDictBaseFont> LoadDocumentFont(TPdfDictionary& dict,
                                                          TPdfObjectManager* objectManager) {
  // The subtype picks the class. Whatever is not TrueType, Type0 or Type3, a missing subtype
  // included, is loaded as Type 1.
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
  // The name joins object and generation number, so object 12 of generation 0 gives "12_0".
  font->SetFontNameParam(std::to_string(dict.ObjectID()) + "_" + std::to_string(dict.GenerationID()));
  // A font that fails to load is still returned, without its encoding prepared, so the result is
  // not null and ContentText does not try it again.
  if (!font->LoadFont(dict)) return font;
  font->PrepareEncoding();
  font->FontEncoding().InitEncoding(font->IsSubset());
  return font;
}

// The text of a content operator list as our encodings read it: every shown string through the font
// selected for it, without white space (pdftotext adds and drops spaces by layout).
// Form XObjects are read where they are invoked, to a small depth.
inline std::string ContentText(TPSObjectList& list, TPdfDictionary* resources,
                               TPdfObjectManager& objectManager,
                               std::map<int32_t, std::unique_ptr<TPdfDictBaseFont>>& fonts, int depth = 0) {
  // Stays null without resources or a /Font entry; no font can then be selected, and the strings
  // shown add nothing.
  TPdfDictionary* fontResources = nullptr;
  if (resources) resources->LookupDictionary("Font", fontResources);
  std::unique_ptr<TPdfFontItem> item;
  std::u16string keys;
  std::string text;
  // Turns the collected characters into text through the current font item. It has to run before
  // the item changes and before a form's text is appended, or characters would go through the
  // wrong font or land out of order.
  auto flush = [&]() {
    if (item) text += Utf16ToUtf8(item->MappedCodeStringToUnicodeString(keys, {umoReplaceAllLigatures}));
    keys.clear();
  };
  auto show = [&](const std::string& bytes) {
    if (!item) return;
    // Positions count from 1. The loop has no step of its own: GetCharacterInfo must move pos past
    // the code it read.
    for (int32_t pos = 1; size_t(pos) <= bytes.size();) {
      int32_t code, length, unicode, pdfWidth, fontWidth;
      item->GetCharacterInfo(bytes, pos, code, length, unicode, pdfWidth, fontWidth);
      // One UTF-16 unit is kept per code, so codes without a Unicode value and those above U+FFFF
      // are left out.
      if (unicode > 0 && unicode <= 0xFFFF) keys += char16_t(unicode);
    }
  };
  for (int32_t i = 0; i < list.Count(); ++i) {
    TPSObjectWrapper& op = list.Items(i);
    switch (op.PostScriptType()) {
      case psFontNameSize: {
        flush();
        // Cleared before the lookup, so that after an unknown font name strings are skipped, not
        // read through the font before it.
        item.reset();
        std::string resource = static_cast<TPSTextSetFont&>(op).FontName();
        if (!resource.empty() && resource[0] == '/') resource.erase(0, 1);
        TPdfDictionary* dict = nullptr;
        if (!fontResources || !fontResources->LookupDictionary(resource, dict)) break;
        // The caller's map owns the fonts and shares them between pages and forms by object
        // number. The item gets only a plain pointer, so the map must keep the font while the item
        // is in use.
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
        // Page content runs at depth 0 and forms down to depth 5, where a further invocation is
        // skipped. This also ends the recursion of a form that invokes itself.
        if (depth > 4 || !resources || !resources->LookupDictionary("XObject", xobjects) ||
            !xobjects->LookupStream(name, form))
          break;
        std::string subtype;
        if (!form->Dictionary()->LookupName("Subtype", subtype) || subtype != "Form") break;
        // Text shown before the form must precede the form's own. The item stays selected for what
        // follows, while the form starts with no font.
        flush();
        TPostScriptParser parser(nullptr, nullptr);
        parser.LoadFromBytes(form->DecodedStreamAsByteArray());
        TPdfDictionary* formResources = nullptr;
        // A form without its own resources uses those of the content invoking it.
        if (!form->Dictionary()->LookupDictionary("Resources", formResources)) formResources = resources;
        text += ContentText(parser.ObjectList(), formResources, objectManager, fonts, depth + 1);
        break;
      }
      default:
        break;
    }
  }
  flush();
  // Only these ASCII characters go; a no-break space (bytes C2 A0 in UTF-8) stays.
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; });
  return text;
}

// The page content's text, then that of the annotations' normal appearances (pdftotext reads them
// too, after the page); nullopt when the page content reads as no operators at all.
inline std::optional<std::string> PageText(TPdfObjPageAttributes& page, TPdfObjectManager& objectManager,
                                           std::map<int32_t, std::unique_ptr<TPdfDictBaseFont>>& fonts,
                                           bool withAnnotations) {
  TPdfObjContentStream* content = page.Content();
  if (!content) return std::nullopt;
  TPSObjectList& list = content->PostScriptList();
  // Returns before the annotations are looked at. Content that has operators but shows no text
  // gives an empty string instead.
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
    // /N is either the appearance stream itself or a dictionary of states, from which /AS chooses:
    // with /N << /On 5 0 R /Off 6 0 R >> and /AS /On, object 5 is read. Without /AS the annotation
    // is skipped.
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
    // Unlike a form in the content, an appearance does not fall back to the page's resources;
    // without its own it adds no text.
    TPdfDictionary* resources = nullptr;
    stream->Dictionary()->LookupDictionary("Resources", resources);
    text += ContentText(parser.ObjectList(), resources, objectManager, fonts);
  }
  return text;
}
