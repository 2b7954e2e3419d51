// The optional content of a document: the groups of the catalog's /OCProperties with their names,
// intents, usage states and current ON/OFF state, the default configuration /D (base state, ON and OFF
// lists, auto-state rules for an application usage, radio-button groups) and the zoom-dependent
// visibility of groups with a zoom usage.
//
// The object holds a copy of the /OCProperties entries; the groups point into the document's own
// /OCProperties, which must outlive this object (the catalog frees it whenever it is re-read).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Object.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

enum TOCGState : uint8_t { ocgOn, ocgOff };
enum TOCGIntent : uint8_t { ocgUnknown, ocgView, ocgDesign, ocgViewDesign };
enum TOCGItemUsageEntry : uint8_t { ueOCExport, ueOCZoom, ueOCPrint, ueOCView };
using TOCGItemUsageEntries = TSet<TOCGItemUsageEntry>;
enum TOCPaginationType : uint8_t { ocpNone, ocpHeaderFooter, ocpForeground, ocpBackground, ocpLogo };
enum TApplicationUsage : uint8_t { auViewOC, auPrintOC, auExportOC };

class TOCItemUsage : public TObject {
 public:
  TOCGState ViewState = ocgOn;
  TOCGState PrintState = ocgOn;
  TOCGState ExportState = ocgOn;
  TOCGState ZoomState = ocgOn;
  TOCPaginationType PaginationType = ocpNone;
};

// One optional content group.
class TPdfOptionalContentItem : public TObject {
 public:
  TPdfOptionalContentItem() = default;

  const std::string& Name() const { return name_; }
  void SetName(std::string value) { name_ = std::move(value); }
  TOCGState State() const { return state_; }
  void SetState(TOCGState value) { state_ = value; }
  TOCGIntent Intent() const { return intent_; }
  TOCItemUsage& Usage() { return usage_; }
  const TOCItemUsage& Usage() const { return usage_; }
  bool HasZoomUsageEntry() const { return hasZoomUsageEntry_; }
  // The /OCGs entry that named the group, when that was a reference; nullptr otherwise. Kept as a copy,
  // so it never outlives the array it came from.
  const TPdfReference* Reference() const { return reference_.get(); }
  void SetReference(const TPdfReference* value);

  // /Intent of the group dictionary.
  void InitIntent(const TPdfDictionary& group);
  // The group's /Usage dictionary; adds the usage kinds found to usageEntries.
  void InitUsage(const TPdfDictionary& usage, TOCGItemUsageEntries& usageEntries);

 private:
  std::string name_;
  TOCGState state_ = ocgOn;
  TOCGIntent intent_ = ocgView;
  TOCItemUsage usage_;
  bool hasZoomUsageEntry_ = false;
  std::unique_ptr<TPdfReference> reference_;
};

// A radio-button group: groups (not owned) and nested radio groups (owned), in array order.
class TOCGRadioGroup : public TObject {
 public:
  using TEntry = std::variant<TPdfOptionalContentItem*, std::unique_ptr<TOCGRadioGroup>>;

  int32_t Count() const { return int32_t(entries_.size()); }
  const std::vector<TEntry>& Entries() const { return entries_; }
  void Add(TPdfOptionalContentItem* item) { entries_.emplace_back(item); }
  TOCGRadioGroup* AddGroup();
  void Clear() { entries_.clear(); }

 private:
  std::vector<TEntry> entries_;
};

class TPdfOptionalContent : public TPdfDictionary {
 public:
  TPdfOptionalContent();
  ~TPdfOptionalContent() override;

  // Reads the groups of the /OCProperties dictionary (properties is resolved) and applies the default
  // configuration for the application usage; the object is left not modified.
  void Initialize(const TPdfBaseObject* properties, TApplicationUsage applicationUsage);
  // Removes the copied entries, frees the groups, empties the radio groups and the usage kinds.
  void Clear();

  int32_t OCGCount() const { return int32_t(groups_.size()); }
  // The group at index; EArgumentOutOfRangeException outside 0..OCGCount-1.
  TPdfOptionalContentItem* OCG(int32_t index) const;
  TOCGRadioGroup& OCGRadioGroup() { return radioGroup_; }
  // The first group whose reference has the object number and generation of the argument.
  TPdfOptionalContentItem* FindOCGByReference(const TPdfReference* reference) const;

  int32_t CurrentPageIndex() const { return currentPageIndex_; }
  void SetCurrentPageIndex(int32_t value) { currentPageIndex_ = value; }
  int32_t CurrentZoom() const { return currentZoom_; }
  // Zoom in percent; switches groups with a zoom usage and raises OnStateChanged once when any changed.
  void SetCurrentZoom(int32_t value);
  TApplicationUsage ApplicationUsage() const { return applicationUsage_; }
  // Re-applies the auto-state rules of the default configuration for the new usage.
  void SetApplicationUsage(TApplicationUsage value);

  TNotifyEvent OnStateChanged;

 private:
  using TObjectKey = std::pair<int32_t, int32_t>;

  TPdfOptionalContentItem* FindGroup(const TPdfBaseObject* element) const;
  void ReadGroups();
  void ApplyDefaultConfiguration(TApplicationUsage usage);
  void ApplyAutoState(TApplicationUsage usage);
  void ReadRadioGroup(const TPdfArray& array, TOCGRadioGroup& group, int depth);
  TPdfDictionary* DefaultConfiguration() const;

  TPdfDictionary* ocProperties_ = nullptr;
  std::vector<std::unique_ptr<TPdfOptionalContentItem>> groups_;
  std::map<TObjectKey, TPdfOptionalContentItem*> groupsByReference_;  // first group per reference
  TOCGRadioGroup radioGroup_;
  int32_t currentPageIndex_ = -1;
  int32_t currentZoom_ = 100;
  TOCGItemUsageEntries usageEntries_;
  TApplicationUsage applicationUsage_ = auViewOC;
};
