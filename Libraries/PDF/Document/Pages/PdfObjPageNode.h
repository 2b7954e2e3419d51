// A /Pages node of the page tree as a typed dictionary. The page tree puts it in the place of the
// generic dictionary in the object table; pages (PdfObjPageAttributes.h) derive from it.
#pragma once

#include <cstdint>
#include <memory>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfDictPageNode : public TPdfDictionary {
 public:
  // Indexed properties of a node.
  enum : int32_t { kNodeType = 1, kNodeKids = 2, kNodeCount = 3, kNodeParent = 4, kNodeUserUnit = 5 };

  TPdfDictPageNode();

  // The number of elements of /Kids; 0 without a /Kids array.
  int32_t KidCount() const;
  // The integer /Count; 0 without one.
  int32_t PageCount() const;

  // The parent node in the tree (nullptr for the root); not owned.
  TPdfDictPageNode* Parent() const { return parent_; }
  void SetParent(TPdfDictPageNode* parent) { parent_ = parent; }
  // The real /UserUnit, 1 without one.
  double UserUnit() const;
  // The rotation in effect: the own /Rotate or the one passed down (set by the page tree).
  int32_t CurrentRotation() const { return currentRotation_; }
  void SetCurrentRotation(int32_t value) { currentRotation_ = value; }

  // The progress hub the page tree passes on; nullptr until it does (thousands of pages share one).
  // The progress hub the page tree passes on; nullptr until it does (thousands of pages share one).
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { DoSetProgress(std::move(progress)); }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  void DoInitialize(TPdfDictType& dictType) override { dictType = dtPageNode; }
  std::string GetPropertyKey(int32_t index) const override;
  virtual void DoSetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }

 private:
  TPdfDictPageNode* parent_ = nullptr;
  int32_t currentRotation_ = 0;
  std::shared_ptr<IPdfProgress> progress_;
};
