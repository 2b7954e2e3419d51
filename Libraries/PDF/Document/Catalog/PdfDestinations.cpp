#include "Libraries/PDF/Document/Catalog/PdfDestinations.h"

#include <string>

#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"

namespace {

// Names that lead to names (through the /D of a destination dictionary) are followed this far.
constexpr int kMaxNameSteps = 8;

}  // namespace

const TPdfArray* ResolveExplicitDestination(TPdfCatalog& catalog, const TPdfBaseObject* destination) {
  for (int step = 0; step <= kMaxNameSteps && destination; ++step) {
    if (destination->ObjectType() == otReference) destination = destination->AsObject();
    if (!destination) return nullptr;
    std::string name;
    switch (destination->ObjectType()) {
      case otArray:
        return static_cast<const TPdfArray*>(destination);
      case otName:
        name = static_cast<const TPdfName*>(destination)->Name();
        break;
      case otString:
        name = static_cast<const TPdfString*>(destination)->Text();
        break;
      case otDictionary:
        // The value of a named destination may be a dictionary holding the destination as /D.
        destination = static_cast<const TPdfDictionary*>(destination)->Lookup("D");
        continue;
      default:
        return nullptr;
    }
    destination = catalog.Names().Dests().Lookup(name);
  }
  return nullptr;
}

const TPdfBaseObject* DestinationValue(const TPdfDictionary& dictionary) {
  if (const TPdfBaseObject* destination = dictionary.Lookup("Dest")) return destination;
  TPdfDictionary* action = nullptr;
  std::string kind;
  if (dictionary.LookupDictionary("A", action) && action->LookupName("S", kind) && kind == "GoTo")
    return action->Lookup("D");
  return nullptr;
}
