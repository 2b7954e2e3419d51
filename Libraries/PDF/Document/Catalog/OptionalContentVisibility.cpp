#include "Libraries/PDF/Document/Catalog/OptionalContentVisibility.h"

#include <string>
#include <vector>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/ObjectManager.h"

namespace {

// Nesting of visibility expressions followed; deeper ones are answered unknown.
constexpr int kMaxVisibilityDepth = 64;

// The object an item names, nullptr when it is missing or cannot be read.
const TPdfBaseObject* VisibilityOperand(const TPdfBaseObject* item) {
  try {
    return item ? item->AsObject() : nullptr;
  } catch (const EPdfObjectLoadError&) {
    return nullptr;
  }
}

// Shown or hidden of a group named by item (a reference to its dictionary, or the dictionary as read);
// unknown for anything else.
TOcVisibility GroupVisibility(const TPdfBaseObject* item, const std::unordered_set<int32_t>& hidden) {
  const TPdfBaseObject* group = VisibilityOperand(item);
  if (!group || group->ObjectType() != otDictionary ||
      IsOptionalContentMembership(*static_cast<const TPdfDictionary*>(group)))
    return TOcVisibility::ocvUnknown;
  const int32_t number = item->ObjectType() == otReference ? item->ObjectID() : group->ObjectID();
  return hidden.count(number) ? TOcVisibility::ocvHidden : TOcVisibility::ocvShown;
}

TOcVisibility Negated(TOcVisibility value) {
  if (value == TOcVisibility::ocvShown) return TOcVisibility::ocvHidden;
  if (value == TOcVisibility::ocvHidden) return TOcVisibility::ocvShown;
  return value;
}

// A visibility expression: a group, or [/And ...], [/Or ...], [/Not e].
TOcVisibility ExpressionVisibility(const TPdfBaseObject* item, const std::unordered_set<int32_t>& hidden,
                                   int64_t& budget, int depth) {
  if (--budget < 0 || depth > kMaxVisibilityDepth) return TOcVisibility::ocvUnknown;
  const TPdfBaseObject* value = VisibilityOperand(item);
  if (!value) return TOcVisibility::ocvUnknown;
  if (value->ObjectType() == otDictionary) return GroupVisibility(item, hidden);
  if (value->ObjectType() != otArray) return TOcVisibility::ocvUnknown;
  const auto& expression = *static_cast<const TPdfArray*>(value);
  const TPdfBaseObject* head = expression.Count() > 0 ? VisibilityOperand(expression.Items(0)) : nullptr;
  if (!head || head->ObjectType() != otName) return TOcVisibility::ocvUnknown;
  const std::string& op = static_cast<const TPdfName*>(head)->Name();
  const int32_t operands = expression.Count() - 1;
  if (op == "Not") {
    if (operands != 1) return TOcVisibility::ocvUnknown;
    return Negated(ExpressionVisibility(expression.Items(1), hidden, budget, depth + 1));
  }
  const bool isAnd = op == "And";
  if ((!isAnd && op != "Or") || operands < 1) return TOcVisibility::ocvUnknown;
  // And: shown when all are; Or: shown when one is. What decides ends the walk; an unknown operand
  // leaves the answer unknown unless another decides it.
  const TOcVisibility decides = isAnd ? TOcVisibility::ocvHidden : TOcVisibility::ocvShown;
  bool unknown = false;
  for (int32_t i = 1; i <= operands; ++i) {
    const TOcVisibility operand = ExpressionVisibility(expression.Items(i), hidden, budget, depth + 1);
    if (operand == decides) return decides;
    unknown = unknown || operand == TOcVisibility::ocvUnknown;
  }
  if (unknown) return TOcVisibility::ocvUnknown;
  return isAnd ? TOcVisibility::ocvShown : TOcVisibility::ocvHidden;
}

// /OCGs under the policy /P.
TOcVisibility PolicyVisibility(const TPdfDictionary& membership, const std::unordered_set<int32_t>& hidden,
                               int64_t& budget) {
  const TPdfBaseObject* groups = VisibilityOperand(membership.Lookup("OCGs"));
  std::vector<const TPdfBaseObject*> items;
  if (groups && groups->ObjectType() == otArray) {
    for (const auto& item : static_cast<const TPdfArray*>(groups)->ItemList())
      if (item->ObjectType() != otNull) items.push_back(item.get());
  } else if (groups && groups->ObjectType() == otDictionary) {
    items.push_back(membership.Lookup("OCGs"));
  } else if (groups && groups->ObjectType() != otNull) {
    return TOcVisibility::ocvUnknown;
  }
  // A membership dictionary that names no group has no effect on what shows.
  if (items.empty()) return TOcVisibility::ocvShown;
  std::string policy = "AnyOn";
  if (const TPdfBaseObject* p = VisibilityOperand(membership.Lookup("P"))) {
    if (p->ObjectType() != otName) return TOcVisibility::ocvUnknown;
    policy = static_cast<const TPdfName*>(p)->Name();
  }
  int32_t on = 0, off = 0;
  for (const TPdfBaseObject* item : items) {
    if (--budget < 0) return TOcVisibility::ocvUnknown;
    const TOcVisibility group = GroupVisibility(item, hidden);
    if (group == TOcVisibility::ocvUnknown) return group;
    ++(group == TOcVisibility::ocvShown ? on : off);
  }
  const auto shownIf = [](bool shown) { return shown ? TOcVisibility::ocvShown : TOcVisibility::ocvHidden; };
  if (policy == "AnyOn") return shownIf(on > 0);
  if (policy == "AllOn") return shownIf(off == 0);
  if (policy == "AnyOff") return shownIf(off > 0);
  if (policy == "AllOff") return shownIf(on == 0);
  return TOcVisibility::ocvUnknown;
}

}  // namespace

std::unordered_set<int32_t> HiddenOptionalContentGroups(const TPdfDictionary& ocProperties) {
  std::unordered_set<int32_t> hidden;
  TPdfArray* groups = nullptr;
  TPdfDictionary* configuration = nullptr;
  // Without a default configuration every group is shown.
  if (!ocProperties.LookupArray("OCGs", groups) || !ocProperties.LookupDictionary("D", configuration))
    return hidden;
  std::string base;
  if (configuration->LookupName("BaseState", base) && SameTextAscii(base, "OFF"))
    for (const auto& item : groups->ItemList())
      if (item->ObjectType() == otReference) hidden.insert(item->ObjectID());
  const auto apply = [&](const char* key, bool hide) {
    TPdfArray* list = nullptr;
    if (!configuration->LookupArray(key, list)) return;
    for (const auto& item : list->ItemList())
      if (item->ObjectType() != otReference)
        continue;
      else if (hide)
        hidden.insert(item->ObjectID());
      else
        hidden.erase(item->ObjectID());
  };
  apply("ON", false);
  apply("OFF", true);
  return hidden;
}

bool IsOptionalContentMembership(const TPdfDictionary& dictionary) {
  std::string type;
  return dictionary.LookupName("Type", type) && type == "OCMD";
}

TOcVisibility OptionalContentVisibility(const TPdfBaseObject* value,
                                        const std::unordered_set<int32_t>& hiddenGroups, int64_t& budget) {
  if (--budget < 0) return TOcVisibility::ocvUnknown;
  // A value naming no object marks nothing; one that cannot be read is not known.
  const TPdfBaseObject* resolved = nullptr;
  try {
    resolved = value ? value->AsObject() : nullptr;
  } catch (const EPdfObjectLoadError&) {
    return TOcVisibility::ocvUnknown;
  }
  if (!resolved || resolved->ObjectType() == otNull) return TOcVisibility::ocvShown;
  if (resolved->ObjectType() != otDictionary) return TOcVisibility::ocvUnknown;
  const auto& dictionary = *static_cast<const TPdfDictionary*>(resolved);
  if (!IsOptionalContentMembership(dictionary)) return GroupVisibility(value, hiddenGroups);
  // A visibility expression, where there is one, says it all.
  if (const TPdfBaseObject* expression = dictionary.Lookup("VE"))
    return ExpressionVisibility(expression, hiddenGroups, budget, 0);
  return PolicyVisibility(dictionary, hiddenGroups, budget);
}
