/*
 * Runs one dictionary through a series of independent tests on its keys and names and calls back
 * for each one that matches, with a label and a PDF version. One dictionary can therefore report
 * several features, in the order of the tests. Nothing is remembered between calls, so a feature
 * met in many dictionaries is reported for each of them.
 */
#include "Libraries/PDF/Document/VersionFeatures.h"

#include "Libraries/PDF/Objects/PdfObjects.h"

namespace {

// Names the features are said by; translated by the catalogue.
constexpr const char* kFeatureJpx = "JPEG-2000-Bilder";
constexpr const char* kFeatureLayers = "Ebenen (optionale Inhalte)";
constexpr const char* kFeatureDeepImages = "Bilder mit 16 Bit je Farbwert";
constexpr const char* kFeatureOpenType = "OpenType-Schriften";
constexpr const char* kFeature3D = "3D-Inhalte";
constexpr const char* kFeatureAssociatedFiles = "zugeordnete Dateien (/AF)";
constexpr const char* kFeatureExtensions = "Erweiterungen (/Extensions)";

bool NameIs(const TPdfDictionary& dictionary, const char* key, std::string_view value) {
  std::string name;
  return dictionary.LookupName(key, name) && name == value;
}

// The entry may be one name or an array of names; in an array every position counts, so
// FlateDecode followed by JPXDecode matches JPXDecode.
bool HasFilter(const TPdfDictionary& dictionary, std::string_view filter) {
  if (NameIs(dictionary, "Filter", filter)) return true;
  TPdfArray* filters = nullptr;
  if (!dictionary.LookupArray("Filter", filters)) return false;
  for (const auto& item : filters->ItemList())
    if (item->ObjectType() == otName && static_cast<const TPdfName&>(*item).Name() == filter) return true;
  return false;
}

}  // namespace

void ForEachVersionFeature(const TPdfDictionary& dictionary, bool isStream,
                           const std::function<void(const TPdfVersionFeature& feature)>& found) {
  if (isStream && HasFilter(dictionary, "JPXDecode")) found({kFeatureJpx, 1, 5});
  if (dictionary.ContainsKey("OC") || NameIs(dictionary, "Type", "OCG") || NameIs(dictionary, "Type", "OCMD"))
    found({kFeatureLayers, 1, 5});
  // Read by the test only after the lookup succeeded; a value of 8 reports nothing, 16 does.
  int32_t bits = 0;
  if (isStream && NameIs(dictionary, "Subtype", "Image") &&
      dictionary.LookupInteger("BitsPerComponent", bits) && bits == 16)
    found({kFeatureDeepImages, 1, 5});
  if (isStream && NameIs(dictionary, "Subtype", "OpenType")) found({kFeatureOpenType, 1, 6});
  if (NameIs(dictionary, "Subtype", "3D") ||
      (isStream && (NameIs(dictionary, "Subtype", "U3D") || NameIs(dictionary, "Subtype", "PRC"))))
    found({kFeature3D, 1, 6});
  if (dictionary.ContainsKey("AF")) found({kFeatureAssociatedFiles, 2, 0});
  // A developer's extension names the version it extends ("1.7").
  std::string base;
  // The length is tested before the characters are indexed. "1.7" gives 1 and 7; "1.10" has four
  // characters and reports nothing.
  if (dictionary.LookupName("BaseVersion", base) && dictionary.ContainsKey("ExtensionLevel") &&
      base.size() == 3 && base[0] >= '1' && base[0] <= '9' && base[1] == '.' && base[2] >= '0' &&
      base[2] <= '9')
    found({kFeatureExtensions, base[0] - '0', base[2] - '0'});
}
