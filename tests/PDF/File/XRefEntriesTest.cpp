#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Libraries/PDF/File/XRefEntries.h"

namespace {

using ::testing::HasSubstr;

// Counts how many of its kind are alive, so tests can see what the table frees.
class TCountedObject : public TPdfNull {
 public:
  TCountedObject() { ++alive; }
  ~TCountedObject() override { --alive; }
  static inline int alive = 0;
};

std::unique_ptr<TXRef> Entry(int32_t number, int32_t generation = 0, TXRefType type = xtUncompressed,
                             int64_t offset = 100) {
  return std::make_unique<TXRef>(number, generation, offset, type);
}

std::unique_ptr<TXRef> EntryWithObject(int32_t number) {
  return std::make_unique<TXRef>(number, 0, 100, xtUncompressed, 0, std::make_unique<TCountedObject>());
}

// The free list as the numbers it links, starting at the head's link.
std::vector<int64_t> FreeChain(const TXRefEntries& table) {
  std::vector<int64_t> chain;
  const TXRef* entry = table.FindEntry(0, 65535);
  while (entry && entry->Offset() != 0 && chain.size() < 100) {
    chain.push_back(entry->Offset());
    entry = table.FindCurrentEntryByObjectID(int32_t(entry->Offset()));
  }
  return chain;
}

class XRefEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { TCountedObject::alive = 0; }
  TXRefEntries table{nullptr};
};

TEST_F(XRefEntriesTest, RevisionsKeepEarlierVersionsAndOneVersionPerRevision) {
  table.Add(EntryWithObject(5), 1);
  TXRef* second = table.Add(EntryWithObject(5), 2);
  ASSERT_EQ(table.FindEntry(5, 0), second);
  ASSERT_NE(second->PrevVersion(), nullptr);
  EXPECT_EQ(second->PrevVersion()->UpdateNumber(), 1);
  EXPECT_EQ(TCountedObject::alive, 2);

  // The same revision again: the former update-2 version is freed, the update-1 version stays.
  TXRef* replacement = table.Add(Entry(5), 2);
  EXPECT_EQ(TCountedObject::alive, 1);
  EXPECT_EQ(replacement->UpdateNumber(), 2);
  ASSERT_NE(replacement->PrevVersion(), nullptr);
  EXPECT_EQ(replacement->PrevVersion()->UpdateNumber(), 1);
  EXPECT_EQ(replacement->PrevVersion()->PrevVersion(), nullptr);
  EXPECT_EQ(table.GetEntryCount(), 1);

  table.Clear();
  EXPECT_EQ(TCountedObject::alive, 0);
  EXPECT_EQ(table.GetEntryCount(), 0);
  EXPECT_EQ(table.GetTrailerSize(), 1);
}

TEST_F(XRefEntriesTest, OlderRevisionOverNewerFailsAndLeavesTheTable) {
  TXRef* current = table.Add(EntryWithObject(5), 2);
  try {
    table.Add(Entry(5), 1);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Update number mismatch"));
  }
  EXPECT_EQ(table.FindEntry(5, 0), current);
  EXPECT_EQ(TCountedObject::alive, 1);
}

TEST_F(XRefEntriesTest, NumbersAcrossPageAndBucketBoundariesAreFoundSeparately) {
  const std::vector<int32_t> numbers = {1, 1023, 1024, 1025, 32767, 32768, 32769, kMaxXRefObjectNumber};
  for (int32_t number : numbers)
    table.Add(Entry(number, 0, xtUncompressed, number * 10LL), 1);
  for (int32_t number : numbers) {
    const TXRef* entry = table.FindEntry(number, 0);
    ASSERT_NE(entry, nullptr) << number;
    EXPECT_EQ(entry->ObjectID(), number);
    EXPECT_EQ(entry->Offset(), number * 10LL);
  }
  EXPECT_EQ(table.FindEntry(2, 0), nullptr);
  EXPECT_EQ(table.FindEntry(1, 1), nullptr);   // other generation
  EXPECT_NE(table.FindEntry(1, -1), nullptr);  // any generation
  EXPECT_EQ(table.GetEntryCount(), int32_t(numbers.size()));
  EXPECT_EQ(table.GetTrailerSize(), kMaxXRefObjectNumber + 1);

  std::vector<int32_t> visited;
  table.ForEachEntry([&](const TXRef& entry) { visited.push_back(entry.ObjectID()); });
  EXPECT_EQ(visited, numbers);  // ascending number order
}

TEST_F(XRefEntriesTest, HostileNumbersAndGenerationsAreBounded) {
  std::vector<std::unique_ptr<TXRef>> section;
  section.push_back(Entry(0, 0, xtUncompressed, 1234));  // object 0 claimed in use
  section.push_back(Entry(-1));
  section.push_back(Entry(INT32_MIN));
  section.push_back(Entry(3, 70000));
  section.push_back(Entry(4, -3));
  section.push_back(Entry(7, 0, xtFree, 0));
  EXPECT_EQ(table.LoadUpdate(section, 1), 2);
  EXPECT_TRUE(section.empty());

  EXPECT_EQ(table.GetEntryCount(), 4);  // 0, 3, 4, 7
  EXPECT_EQ(table.GetTrailerSize(), 8);
  const TXRef* head = table.FindEntry(0, 65535);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->RefType(), xtFree);
  EXPECT_EQ(FreeChain(table), std::vector<int64_t>{7});
  EXPECT_EQ(table.FindEntry(3, 65535)->GenerationID(), 65535);
  EXPECT_EQ(table.FindEntry(4, 0)->GenerationID(), 0);

  // Out-of-range numbers are refused wherever they come from, without failing.
  EXPECT_EQ(table.Add(Entry(-5), 1), nullptr);
  EXPECT_EQ(table.Add(Entry(INT32_MIN), 1), nullptr);
  EXPECT_EQ(table.FindEntry(-5, -1), nullptr);
  EXPECT_FALSE(table.Remove(-1, 0, 1));

  // A freed generation stays at the limit instead of running past it.
  table.Remove(3, 65535, 1);
  EXPECT_EQ(table.FindEntry(3, -1)->GenerationID(), 65535);

  TXRef loose(1, 0, 0, xtFree);
  loose.SetGenerationID(1 << 20);
  EXPECT_EQ(loose.GenerationID(), 65535);
}

// Numbers above the limit for new objects are kept from files, one entry each, and leave the numbering
// of new objects where it was.
TEST_F(XRefEntriesTest, HighNumbersAreKeptWithoutMovingNewNumbers) {
  const std::vector<int32_t> high = {kMaxXRefObjectNumber + 1, 9000000, 2000000000, kMaxXRefReadObjectNumber};
  std::vector<std::unique_ptr<TXRef>> section;
  section.push_back(Entry(5));
  for (int32_t number : high)
    section.push_back(Entry(number, 0, xtUncompressed, int64_t(number) * 2));
  section.push_back(Entry(6, 0, xtFree, 0));
  EXPECT_EQ(table.LoadUpdate(section, 1), 0);
  for (int32_t number : high) {
    const TXRef* entry = table.FindEntry(number, 0);
    ASSERT_NE(entry, nullptr) << number;
    EXPECT_EQ(entry->Offset(), int64_t(number) * 2);
  }
  EXPECT_EQ(table.GetEntryCount(), 7);  // 0, 5, 6 and the four above
  EXPECT_EQ(table.GetTrailerSize(), int64_t(kMaxXRefReadObjectNumber) + 1);
  std::vector<int32_t> visited;
  table.ForEachEntry([&](const TXRef& entry) { visited.push_back(entry.ObjectID()); });
  EXPECT_EQ(visited, (std::vector<int32_t>{0, 5, 6, kMaxXRefObjectNumber + 1, 9000000, 2000000000,
                                           kMaxXRefReadObjectNumber}));
  EXPECT_EQ(FreeChain(table), std::vector<int64_t>{6});

  // A new object follows the highest number below the limit.
  EXPECT_EQ(table.AddObject(std::make_unique<TCountedObject>(), 1)->ObjectID(), 7);
  EXPECT_EQ(table.GetTrailerSize(), int64_t(kMaxXRefReadObjectNumber) + 1);

  // Revisions, removal and detaching work above the limit as below it.
  table.Add(Entry(9000000, 0, xtUncompressed, 77), 2);
  EXPECT_EQ(table.FindEntry(9000000, 0)->PrevVersion()->Offset(), 18000000);
  EXPECT_TRUE(table.Remove(2000000000, 0, 2));
  EXPECT_EQ(table.FindEntry(2000000000, 1)->RefType(), xtFree);
  EXPECT_NE(table.DetachEntry(9000000), nullptr);
  EXPECT_EQ(table.FindCurrentEntryByObjectID(9000000), nullptr);
  EXPECT_EQ(table.GetEntryCount(), 7);
  table.Clear();
  EXPECT_EQ(table.FindCurrentEntryByObjectID(kMaxXRefReadObjectNumber), nullptr);
  EXPECT_EQ(table.GetTrailerSize(), 1);
}

TEST_F(XRefEntriesTest, NumberingStopsAtTheLimit) {
  table.Add(Entry(kMaxXRefObjectNumber), 1);
  EXPECT_THROW(table.AddObject(std::make_unique<TCountedObject>(), 1), EPdfTooManyObjects);
  EXPECT_THROW(table.AddObjectWithGenID0(std::make_unique<TCountedObject>(), 1), EPdfTooManyObjects);
  EXPECT_EQ(TCountedObject::alive, 0);  // the refused objects are not leaked
}

TEST_F(XRefEntriesTest, AddObjectNumbersFromOneAndNeverReuses) {
  auto object = std::make_unique<TCountedObject>();
  TPdfBaseObject* first = object.get();
  TXRef* entry = table.AddObject(std::move(object), 1);
  EXPECT_EQ(entry->ObjectID(), 1);
  EXPECT_EQ(first->ObjectID(), 1);
  EXPECT_EQ(first->GenerationID(), 0);
  EXPECT_EQ(entry->RefType(), xtUncompressed);
  EXPECT_EQ(entry->DirectObject(), first);

  ASSERT_TRUE(table.Remove(1, 0, 1));
  std::unique_ptr<TPdfReference> reference = table.AddObjectRef(std::make_unique<TCountedObject>(), 1);
  EXPECT_EQ(reference->ObjectID(), 2);
  EXPECT_EQ(reference->GenerationID(), 0);

  // An entry inserted with a number of its own moves the numbering past it, so nothing is overwritten.
  table.Add(EntryWithObject(10), 1);
  EXPECT_EQ(table.AddObject(std::make_unique<TCountedObject>(), 1)->ObjectID(), 11);
  EXPECT_EQ(TCountedObject::alive, 3);
}

// Numbers a file refers to without holding their objects are never given to new objects: the numbering
// passes over them (in any order given, repeats and numbers already passed included), also those
// reserved later, and a table cleared forgets them.
TEST_F(XRefEntriesTest, ReservedNumbersArePassedOver) {
  table.Add(EntryWithObject(4), 1);
  table.ReserveNumbers({7, 5, 2, 5, 6});
  std::vector<int32_t> numbers;
  for (int i = 0; i < 3; ++i)
    numbers.push_back(table.AddObject(std::make_unique<TCountedObject>(), 1)->ObjectID());
  table.ReserveNumbers({11, 10});
  numbers.push_back(table.AddObjectRef(std::make_unique<TCountedObject>(), 1)->ObjectID());
  numbers.push_back(table.AddObjectWithGenID0(std::make_unique<TCountedObject>(), 1));
  EXPECT_EQ(numbers, (std::vector<int32_t>{8, 9, 10, 12, 13}));
  EXPECT_EQ(table.GetTrailerSize(), 14);
  table.Clear();
  table.ReserveNumbers({1});
  table.Clear();
  EXPECT_EQ(table.AddObject(std::make_unique<TCountedObject>(), 1)->ObjectID(), 1);
}

TEST_F(XRefEntriesTest, AReferenceStoredAsObjectKeepsItsNumbers) {
  auto reference = TPdfReference::CreateReference(9, 2, nullptr);
  const TPdfBaseObject* stored = reference.get();
  TXRef* entry = table.AddObject(std::move(reference), 1);
  EXPECT_EQ(entry->ObjectID(), 1);
  EXPECT_EQ(stored->ObjectID(), 9);
  EXPECT_EQ(stored->GenerationID(), 2);
  EXPECT_EQ(table.FindEntryByObject(stored), entry);  // found by the scan
  std::unique_ptr<TPdfReference> found = table.FindReferenceByObject(stored);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ObjectID(), 1);
}

TEST_F(XRefEntriesTest, RemoveInTheSameAndInALaterRevision) {
  table.Add(EntryWithObject(7), 1);
  table.Add(EntryWithObject(8), 1);

  ASSERT_TRUE(table.Remove(7, 0, 1));  // same revision: the entry itself becomes free
  const TXRef* seven = table.FindCurrentEntryByObjectID(7);
  EXPECT_EQ(seven->RefType(), xtFree);
  EXPECT_EQ(seven->GenerationID(), 1);
  EXPECT_EQ(seven->DirectObject(), nullptr);
  EXPECT_EQ(seven->PrevVersion(), nullptr);
  EXPECT_EQ(TCountedObject::alive, 1);

  ASSERT_TRUE(table.Remove(8, 0, 2));  // later revision: a free version over the kept one
  const TXRef* eight = table.FindCurrentEntryByObjectID(8);
  EXPECT_EQ(eight->RefType(), xtFree);
  EXPECT_EQ(eight->GenerationID(), 1);
  EXPECT_EQ(eight->UpdateNumber(), 2);
  ASSERT_NE(eight->PrevVersion(), nullptr);
  EXPECT_NE(eight->PrevVersion()->DirectObject(), nullptr);
  EXPECT_EQ(TCountedObject::alive, 1);

  EXPECT_FALSE(table.Remove(99, 0, 2));
  EXPECT_THROW(table.Remove(8, 1, 1), EAssertionFailed);  // below the entry's revision
}

TEST_F(XRefEntriesTest, BuildFreeListCreatesTheHeadAndLinksCurrentFreeEntriesInOrder) {
  table.BuildFreeList(1);
  const TXRef* head = table.FindEntry(0, 65535);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->RefType(), xtFree);
  EXPECT_EQ(head->Offset(), 0);
  EXPECT_EQ(head->UpdateNumber(), 1);

  table.Add(Entry(9, 1, xtFree, 0), 1);
  table.Add(Entry(2, 0, xtFree, 0), 1);
  table.Add(Entry(5), 1);
  table.Add(Entry(1030, 3, xtFree, 0), 1);
  table.Add(Entry(6, 0, xtFree, 0), 1);
  table.Add(Entry(6), 2);  // free only in an earlier version: not linked
  table.BuildFreeList(2);
  EXPECT_EQ(FreeChain(table), (std::vector<int64_t>{2, 9, 1030}));
  EXPECT_EQ(table.FindCurrentEntryByObjectID(1030)->Offset(), 0);
}

TEST_F(XRefEntriesTest, AddObjectWithGenID0ReusesOnlyFreeNumbersOfGeneration0) {
  std::vector<std::unique_ptr<TXRef>> section;
  section.push_back(Entry(0, 65535, xtFree, 0));
  section.push_back(Entry(1, 1, xtFree, 0));
  section.push_back(Entry(2));
  section.push_back(Entry(3, 0, xtFree, 0));
  section.push_back(Entry(4, 0, xtFree, 0));
  table.LoadUpdate(section, 1);
  ASSERT_EQ(FreeChain(table), (std::vector<int64_t>{1, 3, 4}));

  auto object = std::make_unique<TCountedObject>();
  const TPdfBaseObject* stored = object.get();
  EXPECT_EQ(table.AddObjectWithGenID0(std::move(object), 2), 3);
  EXPECT_EQ(stored->ObjectID(), 3);
  const TXRef* three = table.FindEntry(3, 0);
  EXPECT_EQ(three->RefType(), xtUncompressed);
  EXPECT_EQ(three->DirectObject(), stored);
  EXPECT_EQ(FreeChain(table), (std::vector<int64_t>{1, 4}));  // 3 unlinked

  EXPECT_EQ(table.AddObjectWithGenID0(std::make_unique<TCountedObject>(), 2), 4);
  // Only number 1 (generation 1) is left free: a new number is taken.
  EXPECT_EQ(table.AddObjectWithGenID0(std::make_unique<TCountedObject>(), 2), 5);
  EXPECT_EQ(table.FindCurrentEntryByObjectID(1)->RefType(), xtFree);
}

TEST_F(XRefEntriesTest, AddObjectWithGenID0SurvivesABrokenFreeList) {
  table.Add(Entry(0, 65535, xtFree, 5), 1);  // links to an entry in use
  table.Add(Entry(5, 0, xtUncompressed, 0), 1);
  table.Add(Entry(6, 0, xtFree, 6), 1);  // would link to itself
  EXPECT_EQ(table.AddObjectWithGenID0(std::make_unique<TCountedObject>(), 1), 7);
  EXPECT_EQ(table.FindEntry(5, 0)->RefType(), xtUncompressed);
}

TEST_F(XRefEntriesTest, FindEntryByUpdateNumber) {
  // Object 4: generation 0 in revision 1, unchanged in 2, freed (generation 1) in 3.
  table.Add(Entry(4), 1);
  table.Add(Entry(6), 2);
  table.Remove(4, 0, 3);

  struct TCase {
    int32_t generation;
    int32_t update;
    int32_t expectedUpdate;  // -1: none
  };
  // The version in force in that revision, when its generation matches.
  for (const TCase& c : std::vector<TCase>{
           {0, 1, 1}, {0, 2, 1}, {0, 3, -1}, {1, 3, 3}, {-1, 3, 3}, {-1, 2, 1}, {0, 0, -1}, {1, 2, -1}}) {
    const TXRef* found = table.FindEntry(4, c.generation, c.update);
    EXPECT_EQ(found ? found->UpdateNumber() : -1, c.expectedUpdate) << c.generation << " " << c.update;
  }
  // The newest version of that generation not newer than the maximum.
  for (const TCase& c : std::vector<TCase>{{0, 3, 1}, {0, 1, 1}, {0, 0, -1}, {1, 2, -1}, {1, 5, 3}}) {
    int32_t update = 99;
    const TXRef* found = table.FindEntry(4, c.generation, c.update, update);
    EXPECT_EQ(found ? found->UpdateNumber() : -1, c.expectedUpdate) << c.generation << " " << c.update;
    EXPECT_EQ(update, c.expectedUpdate);
  }

  EXPECT_EQ(table.GetEntryCount(-1), 2);
  EXPECT_EQ(table.GetEntryCount(1), 1);
  EXPECT_EQ(table.GetEntryCount(2), 2);
  EXPECT_EQ(table.GetEntryCount(0), 0);
}

TEST_F(XRefEntriesTest, FindEntryByObject) {
  TXRef* entry = table.AddObject(std::make_unique<TCountedObject>(), 1);
  const TPdfBaseObject* object = entry->DirectObject();
  EXPECT_EQ(table.FindEntryByObject(object), entry);
  std::unique_ptr<TPdfReference> reference = table.FindReferenceByObject(object);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->ObjectID(), 1);

  TCountedObject stranger;
  EXPECT_EQ(table.FindEntryByObject(&stranger), nullptr);
  EXPECT_EQ(table.FindReferenceByObject(&stranger), nullptr);
  EXPECT_EQ(table.FindEntryByObject(nullptr), nullptr);

  entry->SetRefType(xtFree);  // a free entry names no object
  EXPECT_EQ(table.FindEntryByObject(object), nullptr);
}

TEST_F(XRefEntriesTest, SetCompressed) {
  table.Add(Entry(3), 1);
  table.SetCompressed(3, 12);
  const TXRef* entry = table.FindEntry(3, 0);
  EXPECT_EQ(entry->RefType(), xtCompressed);
  EXPECT_EQ(entry->Offset(), 12);

  table.Add(Entry(4, 1), 1);
  EXPECT_THROW(table.SetCompressed(4, 12), EAssertionFailed);  // generation 1
  EXPECT_THROW(table.SetCompressed(5, 12), EAssertionFailed);  // missing
}

TEST_F(XRefEntriesTest, EntriesOwnTheirObjects) {
  TXRef* entry = table.Add(EntryWithObject(1), 1);
  TPdfBaseObject* held = entry->DirectObject();
  entry->ReplaceDirectObject(std::unique_ptr<TPdfBaseObject>(held));  // the same object is kept
  EXPECT_EQ(entry->DirectObject(), held);
  EXPECT_EQ(TCountedObject::alive, 1);

  entry->ReplaceDirectObject(std::make_unique<TCountedObject>());  // the old one is freed
  EXPECT_EQ(TCountedObject::alive, 1);
  EXPECT_NE(entry->DirectObject(), held);
  entry->ReplaceObjectDigestObj(std::make_unique<TCountedObject>());
  EXPECT_EQ(TCountedObject::alive, 2);

  // Renumbering an entry that a table holds would lose it.
  EXPECT_THROW(entry->SetObjectID(2), EAssertionFailed);

  std::unique_ptr<TXRef> detached = table.DetachEntry(1);
  ASSERT_EQ(detached.get(), entry);
  EXPECT_EQ(table.FindCurrentEntryByObjectID(1), nullptr);
  EXPECT_EQ(table.GetEntryCount(), 0);
  detached->SetObjectID(2);
  detached.reset();
  EXPECT_EQ(TCountedObject::alive, 0);
  EXPECT_EQ(table.DetachEntry(1), nullptr);
}

TEST_F(XRefEntriesTest, ManyRevisionsOfOneNumberAreFreedWithoutRecursion) {
  for (int32_t update = 1; update <= 200000; ++update)
    table.Add(Entry(1), update);
  int32_t depth = 0;
  for (const TXRef* version = table.FindEntry(1, 0); version; version = version->PrevVersion())
    ++depth;
  EXPECT_EQ(depth, 200000);
  table.Clear();
  EXPECT_EQ(table.FindEntry(1, 0), nullptr);
}

}  // namespace
