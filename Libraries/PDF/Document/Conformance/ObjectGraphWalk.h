// The walk of the checker over an object graph: every object reachable from a root through array items,
// dictionary values, stream dictionaries and reference targets, each once, in depth-first order.
//
// Hostile input: an explicit stack and a visited set, so cycles and deep nesting cost memory in
// proportion to the objects and never the thread's stack.
#pragma once

#include <unordered_set>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"

// Calls visit(object) for each object before the objects it holds; a False answer ends the walk there,
// so an array that visit refuses (one too long) is never walked into.
template <class F>
void WalkObjectGraph(TPdfBaseObject* root, F&& visit) {
  std::unordered_set<const TPdfBaseObject*> visited;
  std::vector<TPdfBaseObject*> stack{root};
  while (!stack.empty()) {
    TPdfBaseObject* object = stack.back();
    stack.pop_back();
    if (!object || !visited.insert(object).second) continue;
    if (!visit(*object)) return;
    switch (object->ObjectType()) {
      case otArray: {
        const auto* array = static_cast<const TPdfArray*>(object);
        for (int32_t i = array->Count(); i-- > 0;)
          stack.push_back(array->Items(i));
        break;
      }
      case otDictionary: {
        const auto& entries = static_cast<const TPdfDictionary*>(object)->Entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
          stack.push_back(it->Value.get());
        break;
      }
      case otStream:
        stack.push_back(static_cast<TPdfStream*>(object)->Dictionary());
        break;
      case otReference:
        stack.push_back(object->AsObject());
        break;
      default:
        break;
    }
  }
}
