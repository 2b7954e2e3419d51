// Where the object layer calls upwards. The object manager makes the catalog, the parser hands
// annotation dictionaries on, the clean-up before a save reads the font names of default-appearance
// strings, and the document makes its font service: each of these belongs to a layer above. That layer
// registers its function here at start-up; until it does, a plain fallback answers, so the object layer
// works on its own and the library's layers stay a tree.
//
// Registration is meant for start-up; the hooks are read atomically, so a late registration is safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Fonts/FontManagerIntf.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;

using TFontManagerPtr = std::shared_ptr<IFontManager>;

// The object manager's working copy of the catalog. Fallback: a plain dictionary.
using TCatalogFactory = std::unique_ptr<TPdfDictionary> (*)(TPdfObjectManager* objectManager);
// The typed annotation object for an annotation dictionary just parsed (the source stays with the
// caller). Fallback: a plain copy of the dictionary.
using TAnnotationFactory = std::unique_ptr<TPdfDictionary> (*)(const TPdfDictionary& source,
                                                               TPdfObjectManager* objectManager,
                                                               const TFontManagerPtr& fontManager);
// Hands the parser's progress hub to a typed annotation object the factory made. Fallback: nothing
// (a plain dictionary has no hub).
using TAnnotationProgressSetter = void (*)(TPdfDictionary& annotation,
                                           const std::shared_ptr<IPdfProgress>& progress);
// The font resource names that a default-appearance string selects ("Tf" operations), without "/".
// Fallback: a plain scan for "/Name size Tf".
using TDefaultAppearanceParser = std::vector<std::string> (*)(std::string_view defaultAppearance);
// A new per-document font service. Fallback: none (nullptr), which every user of the service allows.
using TFontManagerFactory = TFontManagerPtr (*)();

// nullptr restores the fallback.
void SetCatalogFactory(TCatalogFactory factory);
void SetAnnotationFactory(TAnnotationFactory factory);
void SetAnnotationProgressSetter(TAnnotationProgressSetter setter);
void SetDefaultAppearanceParser(TDefaultAppearanceParser parser);
void SetFontManagerFactory(TFontManagerFactory factory);

std::unique_ptr<TPdfDictionary> CreateCatalogObject(TPdfObjectManager* objectManager);
// The factory's object, given the progress hub when one is passed.
std::unique_ptr<TPdfDictionary> CreateAnnotationObject(
    const TPdfDictionary& source, TPdfObjectManager* objectManager, const TFontManagerPtr& fontManager,
    const std::shared_ptr<IPdfProgress>& progress = nullptr);
std::vector<std::string> DefaultAppearanceFontNames(std::string_view defaultAppearance);
TFontManagerPtr CreateFontService();
