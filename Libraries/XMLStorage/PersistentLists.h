// The two containers the settings store writes through handlers rather than properties: a list of
// strings and a collection of persistent items.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/XMLStorage/Persistent.h"

class TStringList : public TPersistent {
 public:
  // Whether IndexOf compares with letter case; ASCII letters only otherwise.
  bool CaseSensitive = false;

  int Count() const { return int(strings_.size()); }
  const std::string& operator[](int index) const { return strings_.at(size_t(index)); }
  std::string& operator[](int index) { return strings_.at(size_t(index)); }
  void Add(std::string text) { strings_.push_back(std::move(text)); }
  void Delete(int index) { strings_.erase(strings_.begin() + CheckedIndex(index)); }
  void Clear() { strings_.clear(); }
  // The index of the first equal string, or -1.
  int IndexOf(std::string_view text) const;
  const std::vector<std::string>& Strings() const { return strings_; }

 protected:
  void DoAssign(const TPersistent& source) override;

 private:
  ptrdiff_t CheckedIndex(int index) const;
  std::vector<std::string> strings_;
};

class TCollectionItem : public TPersistent {};

// Owns its items; new items come from the factory given at creation.
class TCollection : public TPersistent {
 public:
  using TItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;
  explicit TCollection(TItemFactory factory) : factory_(std::move(factory)) {}

  int Count() const { return int(items_.size()); }
  TCollectionItem& Add();
  TCollectionItem& Item(int index) const { return *items_.at(size_t(index)); }
  void Delete(int index);
  void Clear() { items_.clear(); }

 protected:
  // Copies the items of another collection one by one (each item assigns its own state).
  void DoAssign(const TPersistent& source) override;

 private:
  TItemFactory factory_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
};

// A collection of items of class TItem, which may itself hold a TCollectionOf<TItem> (a tree).
template <class TItem>
class TCollectionOf : public TCollection {
 public:
  TCollectionOf()
      : TCollection([] {
          static_assert(std::derived_from<TItem, TCollectionItem>);
          return std::make_unique<TItem>();
        }) {}
  TItem& Add() { return static_cast<TItem&>(TCollection::Add()); }
  TItem& Item(int index) const { return static_cast<TItem&>(TCollection::Item(index)); }
};
