/*
 * Resets the configuration group by group and checks class ids in the registry; the two share no
 * state.
 */
#include "printer/VendrelConfig.h"

#include "Platform/Registry.h"

// A constant array is ready before dynamic initializers run, so a global configuration can copy
// it.
const char kDefaultBookmarkDepth[] =
    "Überschrift 1|1|Überschrift 2|2|Überschrift 3|3|Überschrift 4|4|Überschrift 5|5|Überschrift 6|6|"
    "Überschrift 7|7|Überschrift 8|8|Überschrift 9|9";

// A group left out of this list would keep its changed values on a reset.
void TBriscoPrinterConfiguration::Initialize() {
  General.Initialize();
  Standards.Initialize();
  Font.Initialize();
  Image.Initialize();
  Security.Initialize();
  Signature.Initialize();
  MetaData.Initialize();
  View.Initialize();
  GenericPrintJob.Initialize();
  WordPrintJob.Initialize();
  ExcelPrintJob.Initialize();
  PPTPrintJob.Initialize();
  IEPrintJob.Initialize();
  PublisherPrintJob.Initialize();
  OpenOfficePrintJob.Initialize();
  OutlookPrintJob.Initialize();
  VisioPrintJob.Initialize();
  Theme = "Default";
}

bool CheckComClassesRegistered(const TRegistry& registry, const std::vector<std::string>& classIds,
                               std::vector<std::string>& missing) {
  missing.clear();
  for (const auto& id : classIds) {
    bool found = false;
    try {
      // An exception leaves found false, and the loop goes on with the next id.
      found = registry.KeyExists(TRegistryRoot::ClassesRoot, "\\CLSID\\" + id + "\\TypeLib");
    } catch (...) {
    }
    if (!found) missing.push_back(id);
  }
  return missing.empty();
}
