/*
 * Holds one function pointer per hook and calls it when an object or service is wanted. The Set
 * functions store the pointers and the Create functions and DefaultAppearanceFontNames load them;
 * a null pointer selects the fallback. The pointers are the only shared state, and each is atomic
 * on its own, not together with the others.
 */
#include "Libraries/PDF/Objects/PdfFactories.h"

#include <atomic>

#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

std::atomic<TCatalogFactory> catalogFactory{nullptr};
std::atomic<TAnnotationFactory> annotationFactory{nullptr};
std::atomic<TAnnotationProgressSetter> annotationProgressSetter{nullptr};
std::atomic<TDefaultAppearanceParser> defaultAppearanceParser{nullptr};
std::atomic<TFontManagerFactory> fontManagerFactory{nullptr};

// The name operand of every "Tf" in a default-appearance string: "/Helv 0 Tf 0 g" selects Helv.
std::vector<std::string> ScanTfFontNames(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    // Delimiters between tokens are skipped, but a slash is kept because it begins a name.
    while (pos < text.size() && IsPdfDelimiter(uint8_t(text[pos])) && text[pos] != '/')
      ++pos;
    if (pos >= text.size()) break;
    // Stepping over the first character here lets the next loop run past a leading slash, which is
    // itself a delimiter and would end the token at once.
    const size_t start = pos++;
    while (pos < text.size() && !IsPdfDelimiter(uint8_t(text[pos])))
      ++pos;
    tokens.push_back(text.substr(start, pos - start));
  }
  std::vector<std::string> names;
  // The name stands two tokens before its operator, so the search starts at index 2. In "/Helv 0
  // Tf" the tokens are /Helv, 0 and Tf. A lone slash is no name and is passed over.
  for (size_t i = 2; i < tokens.size(); ++i)
    if (tokens[i] == "Tf" && tokens[i - 2].size() > 1 && tokens[i - 2].front() == '/')
      names.push_back(DecodePdfName(tokens[i - 2].substr(1)));
  return names;
}

}  // namespace

void SetCatalogFactory(TCatalogFactory factory) {
  catalogFactory.store(factory);
}
void SetAnnotationFactory(TAnnotationFactory factory) {
  annotationFactory.store(factory);
}
void SetAnnotationProgressSetter(TAnnotationProgressSetter setter) {
  annotationProgressSetter.store(setter);
}
void SetDefaultAppearanceParser(TDefaultAppearanceParser parser) {
  defaultAppearanceParser.store(parser);
}
void SetFontManagerFactory(TFontManagerFactory factory) {
  fontManagerFactory.store(factory);
}

std::unique_ptr<TPdfDictionary> CreateCatalogObject(TPdfObjectManager* objectManager) {
  // The pointer is loaded once, so the test and the call use the same function even if another
  // thread changes the hook in between.
  if (const TCatalogFactory factory = catalogFactory.load()) return factory(objectManager);
  return std::make_unique<TPdfDictionary>();
}

std::unique_ptr<TPdfDictionary> CreateAnnotationObject(const TPdfDictionary& source,
                                                       TPdfObjectManager* objectManager,
                                                       const TFontManagerPtr& fontManager,
                                                       const std::shared_ptr<IPdfProgress>& progress) {
  const TAnnotationFactory factory = annotationFactory.load();
  // The fallback returns before the progress setter is reached, so the setter sees only objects
  // that the factory made.
  if (!factory) return source.Clone();
  std::unique_ptr<TPdfDictionary> annotation = factory(source, objectManager, fontManager);
  if (const TAnnotationProgressSetter setter = annotationProgressSetter.load();
      setter && annotation && progress)
    setter(*annotation, progress);
  return annotation;
}

std::vector<std::string> DefaultAppearanceFontNames(std::string_view defaultAppearance) {
  if (const TDefaultAppearanceParser parser = defaultAppearanceParser.load())
    return parser(defaultAppearance);
  return ScanTfFontNames(defaultAppearance);
}

TFontManagerPtr CreateFontService() {
  if (const TFontManagerFactory factory = fontManagerFactory.load()) return factory();
  return nullptr;
}
