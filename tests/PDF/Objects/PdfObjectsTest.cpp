/*
 * Exercises the PDF object classes through their public calls: copying, equality, ownership,
 * references, typed access, nesting limits and freeing without memory. References are resolved by
 * a small in-memory table, which owns its objects and counts the loads, while a dictionary
 * subclass supplies the class instance and the index-to-key mapping that typed dictionaries need.
 * One test starts this same program again as a child process, with a memory limit, to run a test
 * that is disabled in normal runs. The catalog factory is state shared by the whole process, so
 * the test that sets it must also reset it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "support/TestSupport.h"

// Declared weak, so its address is null when no sanitizer runtime is linked in. The memory tests
// check that address to decide whether to skip.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// An object table in miniature: objects by number (generation 0), loaded objects counted; objects for
// lcTempObject come back as copies the caller owns.
class TTableResolver : public IPdfObjectResolver {
 public:
  // Takes ownership and returns a borrowed pointer, which stays valid until another object is put
  // under the same number or the table is destroyed.
  TPdfBaseObject* Put(int32_t number, std::unique_ptr<TPdfBaseObject> object) {
    // A reference's numbers are those of its target, so a reference stored as an object keeps them.
    if (object->ObjectType() != otReference) object->SetID(number, 0);
    TPdfBaseObject* stored = object.get();
    // Storing under a number already in use destroys the previous object, so borrowed handles and
    // raw pointers to it end here.
    table_[number] = std::move(object);
    return stored;
  }
  void Replace(int32_t number, std::unique_ptr<TPdfBaseObject> object) { Put(number, std::move(object)); }

  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext context,
                                      TObject*) override {
    // Counted before the search, so a failed load counts as well.
    ++loads;
    const auto it = table_.find(reference.ObjectID());
    // Objects here have generation 0; another generation or an unknown number gives an empty
    // handle, which callers see as a broken reference.
    if (it == table_.end() || reference.GenerationID() != 0) return {};
    // A temporary object is a clone, so the caller may change or free it without touching the
    // table.
    if (context == lcTempObject) return TPdfObjectHandle::Own(it->second->Clone());
    return TPdfObjectHandle::Borrow(it->second.get());
  }

  int loads = 0;

 private:
  std::map<int32_t, std::unique_ptr<TPdfBaseObject>> table_;
};

std::unique_ptr<TPdfReference> Ref(int32_t number, IPdfObjectResolver* resolver) {
  return TPdfReference::CreateReference(number, 0, resolver);
}

// A dictionary subclass with indexed properties, as the typed dictionaries declare them.
class TTypedDictionary : public TPdfDictionary {
 public:
  // Lets a clone have the class of its source: the clone test casts the copy back to
  // TTypedDictionary.
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TTypedDictionary>();
  }

 protected:
  // Takes effect through Initialize, not through construction. A dictionary that was merely
  // constructed has no Type entry, which the count of 3 in the IndexedProperties test relies on.
  void DoInitialize(TPdfDictType& dictType) override {
    dictType = dtInfo;
    AddName("Type", "Test");
  }
  std::string GetPropertyKey(int32_t index) const override {
    // Index 0 and indexes outside 0 to 9 have the empty key, which stands for "no such property".
    // The tests use the positions as property numbers, so the order of this table matters.
    static const char* keys[] = {"", "Name", "Str", "Uni", "Int", "Date", "Dict", "Ref", "Arr", "Box"};
    return index >= 0 && index < 10 ? keys[index] : "";
  }
};

// Builds the given number of arrays inside each other with the integer 1 in the innermost:
// Nested(1) is [1] and Nested(3) is [[[1]]]. It works in a loop, so that building 200000 levels
// needs no deep call stack.
std::unique_ptr<TPdfArray> Nested(int depth) {
  auto root = std::make_unique<TPdfArray>();
  TPdfArray* inner = root.get();
  for (int i = 1; i < depth; ++i) {
    auto next = std::make_unique<TPdfArray>();
    // Taken before the move, which leaves next empty; the array itself stays at the same address
    // inside its new owner.
    TPdfArray* raw = next.get();
    inner->Add(std::move(next));
    inner = raw;
  }
  inner->AddInteger(1);
  return root;
}

}  // namespace

// Changes the copy after cloning and then looks at the source, since a shallow copy would pass a
// mere comparison of contents.
TEST(PdfObjectsTest, CloneIsDeepAndKeepsNumbers) {
  TPdfDictionary source;
  source.SetID(7, 2);
  source.AddInteger("Count", 3);
  auto* kids = source.Add("Kids", std::make_unique<TPdfArray>());
  kids->AddName("A");
  kids->Add(std::make_unique<TPdfDictionary>());

  std::unique_ptr<TPdfDictionary> copy = source.Clone();
  EXPECT_EQ(copy->ObjectID(), 7);
  EXPECT_EQ(copy->GenerationID(), 2);
  TPdfArray* copiedKids = nullptr;
  ASSERT_TRUE(copy->LookupArray("Kids", copiedKids));
  EXPECT_NE(copiedKids, kids);
  EXPECT_EQ(copiedKids->ParentObject(), copy.get());  // copies are parented to their new container
  EXPECT_EQ(copiedKids->Items(0)->ParentObject(), copiedKids);

  // From here the copy has three kids and a Count of 9, while the source must still show two and
  // 3.
  copiedKids->AddName("B");
  copy->AddInteger("Count", 9);
  EXPECT_EQ(kids->Count(), 2);
  int32_t count = 0;
  EXPECT_TRUE(source.LookupInteger("Count", count));
  EXPECT_EQ(count, 3);

  // A typed subclass clones into its own class.
  TTypedDictionary typed;
  typed.Initialize();
  std::unique_ptr<TPdfDictionary> typedCopy = typed.Clone();
  EXPECT_NE(dynamic_cast<TTypedDictionary*>(typedCopy.get()), nullptr);
  EXPECT_EQ(typed.DictType(), dtInfo);
  EXPECT_EQ(typedCopy->Type_(), "Test");
}

TEST(PdfObjectsTest, AssignFlagsAndSelfAssignment) {
  TPdfNumber modifiedSource;
  modifiedSource.SetModified(true);
  TPdfNumber clean;
  // The modified flag comes along from the source, even with false as the second argument.
  clean.Assign(modifiedSource, false);
  EXPECT_TRUE(clean.Modified());

  TPdfNumber cleanSource;
  TPdfNumber modified;
  modified.SetModified(true);
  // A clean source does not clear the flag of a destination that was already modified. The number
  // stays -1, the value of an object without one.
  modified.Assign(cleanSource, true);
  EXPECT_TRUE(modified.Modified());
  EXPECT_EQ(modified.ObjectID(), -1);

  TPdfArray array;
  array.AddInteger(1);
  array.AddName("X");
  // Emptying the destination before reading the source would lose both items here, because they
  // are the same array.
  array.Assign(array, true);
  EXPECT_EQ(array.Count(), 2);

  // Assigning from an object inside the destination copies it before the old content is freed.
  TPdfArray outer;
  auto inner = std::make_unique<TPdfArray>();
  inner->AddInteger(5);
  TPdfArray* innerRaw = inner.get();
  outer.Add(std::move(inner));
  // The array that innerRaw points to is freed within this call, so the pointer must not be used
  // afterwards. The outer array takes over the items, giving [5] and not [[5]].
  outer.Assign(*innerRaw, false);
  ASSERT_EQ(outer.Count(), 1);
  EXPECT_EQ(outer.AsString(), "[5]");

  TPdfDictionary dict;
  TPdfDictionary* sub = dict.AddDictionary("Sub");
  sub->AddInteger("V", 1);
  // The same case for a dictionary: the entry Sub, which owns the source, is gone afterwards and V
  // takes its place.
  dict.Assign(*sub, false);
  EXPECT_EQ(dict.Count(), 1);
  EXPECT_TRUE(dict.ContainsKey("V"));

  // Kinds never change through Assign.
  TPdfName name("N");
  EXPECT_THROW(name.Assign(TPdfNumber(), true), EAssertionFailed);
  EXPECT_EQ(name.ObjectType(), otName);
}

TEST(PdfObjectsTest, Equality) {
  auto number = [](double v) {
    auto n = TPdfNumber::CreateAsSingle(0);
    n->SetAsSingle(v);
    return n;
  };
  // Numbers are compared with a tolerance: a difference of 0.0004 still counts as equal, one of
  // 0.002 does not.
  EXPECT_TRUE(number(1.0004)->IsEqual(*number(1.0)));
  EXPECT_FALSE(number(1.002)->IsEqual(*number(1.0)));
  EXPECT_TRUE(TPdfNumber::CreateAsInteger(1)->IsEqual(*number(1.0)));  // the integer flag is not compared
  EXPECT_TRUE(TPdfNull().IsEqual(TPdfNull()));
  EXPECT_FALSE(TPdfBoolean(true).IsEqual(TPdfBoolean(false)));
  EXPECT_FALSE(TPdfName("a").IsEqual(TPdfName("A")));
  EXPECT_FALSE(TPdfName("a").IsEqual(*TPdfString::CreateFromText("a")));
  // Strings compare by their content; the extra argument given to the first one plays no part.
  EXPECT_TRUE(TPdfString::CreateFromText("ab", true)->IsEqual(*TPdfString::CreateFromText("ab")));

  TPdfArray a, b;
  a.AddInteger(1);
  a.AddName("N");
  b.AddInteger(1);
  // Here b is a prefix of a, so comparing just the items both have would wrongly call them equal.
  EXPECT_FALSE(a.IsEqual(b));
  b.AddName("N");
  EXPECT_TRUE(a.IsEqual(b));
  // Dictionaries are not compared by value.
  EXPECT_THROW(TPdfDictionary().IsEqual(TPdfDictionary()), EAssertionFailed);

  TTableResolver table;
  table.Put(1, TPdfString::CreateFromText("same"));
  table.Put(2, TPdfString::CreateFromText("same"));
  table.Put(3, TPdfString::CreateFromText("other"));
  // References compare by what they lead to: 1 and 2 are different objects with the same text.
  EXPECT_TRUE(Ref(1, &table)->IsEqual(*Ref(2, &table)));
  EXPECT_FALSE(Ref(1, &table)->IsEqual(*Ref(3, &table)));
  // Two objects that reference each other compare without walking the cycle.
  auto first = std::make_unique<TPdfArray>();
  first->Add(Ref(5, &table));
  auto second = std::make_unique<TPdfArray>();
  second->Add(Ref(4, &table));
  table.Put(4, std::move(first));
  table.Put(5, std::move(second));
  // Object 4 holds a reference to 5 and object 5 one to 4, so following the targets would go 4, 5,
  // 4, 5 without end.
  EXPECT_TRUE(Ref(4, &table)->IsEqual(*Ref(4, &table)));
}

// The flag is set on the innermost item and read two containers further up, which works because
// each container is the parent of its items.
TEST(PdfObjectsTest, ModifiedFlagRunsUpTheParentChain) {
  TPdfArray outer;
  auto inner = std::make_unique<TPdfArray>();
  TPdfArray* innerRaw = inner.get();
  outer.Add(std::move(inner));
  innerRaw->AddInteger(1);
  TPdfBaseObject* item = innerRaw->Items(0);

  item->SetModified(true);
  EXPECT_TRUE(innerRaw->Modified());
  EXPECT_TRUE(outer.Modified());
  // Clearing travels the same way as setting, so resetting one item also resets the containers
  // above it.
  item->SetModified(false);
  EXPECT_FALSE(innerRaw->Modified());
  EXPECT_FALSE(outer.Modified());

  // A stream's dictionary has the stream as its parent.
  TPdfStream stream;
  stream.Dictionary()->SetModified(true);
  EXPECT_TRUE(stream.Modified());
}

TEST(PdfObjectsTest, ParentsAndOwnership) {
  TPdfArray array;
  array.AddInteger(1);
  EXPECT_EQ(array.Items(0)->ParentObject(), &array);
  array.Insert(0, std::make_unique<TPdfName>("Type"));
  EXPECT_EQ(array.Items(0)->ParentObject(), &array);
  // Names in an array are found regardless of case, unlike dictionary keys and unlike IsEqual on
  // two names.
  EXPECT_EQ(array.IndexOf("type"), 0);
  EXPECT_EQ(array.IndexOf("Other"), -1);
  // The array holds two items by now, so 2 is the first index past the end.
  EXPECT_THROW(array.Items(2), EArgumentOutOfRangeException);
  EXPECT_THROW(array.Delete(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(array.Add(nullptr), EAssertionFailed);

  TPdfDictionary dict;
  TPdfName* value = dict.Add("Key", std::make_unique<TPdfName>("V"));
  EXPECT_EQ(value->ParentObject(), nullptr);  // adding to a dictionary leaves the parent as it is
  // The null value is refused before the entry is touched: the old value is still there
  // afterwards.
  EXPECT_THROW(dict.Add("Key", std::unique_ptr<TPdfBaseObject>()), EAssertionFailed);
  EXPECT_EQ(dict.Lookup("Key"), value);

  TPdfDictionary parent;
  TPdfDictionary child(&parent);
  EXPECT_EQ(child.ParentObject(), &parent);
  // Cuts the link upwards without ending the child's life; the child here is a local variable and
  // not owned by its parent.
  child.RemoveParent();
  EXPECT_EQ(child.ParentObject(), nullptr);
}

// Wrapping the stored pointer in a new unique_ptr gives one object two owners for the length of
// the call. Freeing the old value first, as for a normal replacement, would destroy the new value
// as well.
TEST(PdfObjectsTest, AddingTheStoredObjectKeepsIt) {
  TPdfDictionary dict;
  TPdfBaseObject* stored = dict.Add("K", std::make_unique<TPdfName>("V"));
  // The caller hands the stored object back under its own key: it must stay alive and in place.
  TPdfBaseObject* again = dict.Add("K", std::unique_ptr<TPdfBaseObject>(dict.Lookup("K")));
  EXPECT_EQ(again, stored);
  EXPECT_EQ(dict.Count(), 1);
  EXPECT_EQ(static_cast<TPdfName*>(dict.Lookup("K"))->Name(), "V");

  // Another object under the key replaces (and frees) the old value.
  dict.Add("K", TPdfNumber::CreateAsInteger(4));
  int32_t value = 0;
  EXPECT_TRUE(dict.LookupInteger("K", value));
  EXPECT_EQ(value, 4);
}

// Entries keep the order in which they were added, while a separate index finds them by key.
// Deleting and renaming must keep the two in step, so the lookups are repeated after both.
TEST(PdfObjectsTest, DictionaryKeepsOrderAndFindsKeys) {
  TPdfDictionary dict;
  // Added from K40 down to K1, so that insertion order cannot be mistaken for sorted order.
  for (int i = 40; i > 0; --i)
    dict.AddInteger("K" + std::to_string(i), i);
  dict.AddName("Type", "Page");  // the index is in use from here on
  ASSERT_EQ(dict.Count(), 41);
  EXPECT_EQ(dict.Entries().front().Key, "K40");
  EXPECT_EQ(dict.Entries().back().Key, "Type");

  int32_t value = 0;
  EXPECT_TRUE(dict.LookupInteger("K17", value));
  EXPECT_EQ(value, 17);
  EXPECT_FALSE(dict.ContainsKey("k17"));  // keys compare exactly

  // K40 is the first entry, so deleting it moves each later one a place forward; positions
  // remembered by the index have to follow.
  dict.DeleteKey("K40");
  dict.RenameKey("K1", "First");
  // Renaming onto a key in use is refused, and K2 keeps its name and its value.
  EXPECT_THROW(dict.RenameKey("K2", "K3"), EListError);
  EXPECT_EQ(dict.Entries().front().Key, "K39");
  EXPECT_TRUE(dict.LookupInteger("First", value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(dict.ContainsKey("K1"));
  EXPECT_TRUE(dict.LookupInteger("K2", value));
  EXPECT_EQ(value, 2);
  EXPECT_EQ(dict.Type_(), "Page");

  // Type_ also accepts the key in lower case, although key lookups are exact otherwise.
  TPdfDictionary lower;
  lower.AddName("type", "Font");
  EXPECT_EQ(lower.Type_(), "Font");
  // ValueItems treats a missing key as an error, where LookupAndResolve gives an empty handle.
  EXPECT_THROW(lower.ValueItems("Missing"), EAssertionFailed);
  dict.Clear();
  EXPECT_FALSE(dict.ContainsKey("K2"));
}

TEST(PdfObjectsTest, NumberSemantics) {
  auto real = [](double v) {
    auto n = TPdfNumber::CreateAsSingle(0);
    n->SetAsSingle(v);
    return n;
  };
  // Halves round towards positive infinity, as the floor of the value plus 0.5 does: 2.5 gives 3,
  // -2.5 gives -2, and -2.6 gives the floor of -2.1, which is -3. Values beyond the int32 range
  // stop at its ends, and NaN becomes 0.
  struct Rounding {
    double value;
    int32_t expected;
  };
  for (const Rounding& r : {Rounding{2.5, 3},
                            {-2.5, -2},
                            {-2.6, -3},
                            {2.4, 2},
                            {0.5, 1},
                            {-0.5, 0},
                            {1e12, INT32_MAX},
                            {-1e12, INT32_MIN},
                            {std::nan(""), 0}})
    EXPECT_EQ(real(r.value)->AsInteger(), r.expected) << r.value;

  // The integer flag follows the text and not the value: a decimal point clears it, so "12.0" is
  // no integer while "1e5" is one. Text that is not a number reads as 0, and the point still
  // decides the flag, as "1.2.3" and "abc" show.
  struct Parse {
    const char* text;
    double value;
    bool integer;
  };
  for (const Parse& p : {Parse{"12", 12, true},
                         {"12.0", 12, false},
                         {"1.2.3", 0, false},
                         {"-7", -7, true},
                         {".5", 0.5, false},
                         {"1e5", 100000, true},
                         {"abc", 0, true},
                         {"nan", 0, true}}) {
    auto number = TPdfNumber::CreateAsString(p.text);
    EXPECT_DOUBLE_EQ(number->AsSingle(), p.value) << p.text;
    EXPECT_EQ(number->IsInteger(), p.integer) << p.text;
  }
  auto n = TPdfNumber::CreateAsSingle(1.5f);
  n->SetAsInteger(4);
  EXPECT_TRUE(n->IsInteger());
  n->SetAsSingle(4.25);
  EXPECT_TRUE(n->IsInteger());  // the raw value leaves the flag alone
  EXPECT_EQ(TPdfNumber().AsString(), "0");
}

TEST(PdfObjectsTest, StringViews) {
  TPdfString text;
  text.SetText("\xC3\xA4\xE2\x82\xAC");  // the code page holds both
  // In the code page U+00E4 is the byte E4 and the euro sign U+20AC is 80, so five bytes of UTF-8
  // become two.
  EXPECT_EQ(text.TextAsByteString(), "\xE4\x80");
  EXPECT_EQ(text.Text(), "\xC3\xA4\xE2\x82\xAC");
  EXPECT_FALSE(text.IsHexEncoded());

  auto bytes = TPdfString::CreateFromByteArray(std::vector<uint8_t>{0, 255});
  EXPECT_TRUE(bytes->IsHexEncoded());
  EXPECT_EQ(bytes->StringType(), stByteString);
  bytes->SetTextAsUnicode("\xE2\x82\xAC");
  // Unicode text is stored as big-endian UTF-16 behind the byte order mark FE FF; U+20AC follows
  // as 20 AC.
  EXPECT_EQ(bytes->TextAsByteString(), "\xFE\xFF\x20\xAC");
  EXPECT_TRUE(bytes->IsHexEncoded());  // the Unicode view keeps the output form
  EXPECT_EQ(bytes->TextAsUnicode(), "\xE2\x82\xAC");
  // Setting a byte string does change the output form, back from hex to literal.
  bytes->SetTextAsByteString("x");
  EXPECT_FALSE(bytes->IsHexEncoded());
}

TEST(PdfObjectsTest, ReferencesResolveThroughTheTable) {
  TTableResolver table;
  table.Put(1, TPdfNumber::CreateAsInteger(7));
  table.Put(2, Ref(1, &table));  // 2 -> 1
  table.Put(3, Ref(2, &table));  // 3 -> 2 -> 1
  auto reference = Ref(3, &table);
  // AsObject follows the whole chain from 3 over 2 to 1 and returns the number, not one of the
  // references between.
  ASSERT_NE(reference->AsObject(), nullptr);
  EXPECT_EQ(static_cast<TPdfNumber*>(reference->AsObject())->AsInteger(), 7);

  // Single step: the object stored under 3 itself.
  TPdfObjectHandle step = reference->Resolve(lcSingleStepResolve);
  EXPECT_EQ(step->ObjectType(), otReference);
  // The object stored under 3 is itself a reference to 2, and a reference carries the number of
  // its target. That is why the table does not stamp its own number on references.
  EXPECT_EQ(step->ObjectID(), 2);

  // A replaced table object is found at once: no stale target is kept anywhere.
  auto direct = Ref(1, &table);
  EXPECT_EQ(static_cast<TPdfNumber*>(direct->AsObject())->AsInteger(), 7);
  // Frees the number 7, so a pointer kept from the previous AsObject call would dangle; the object
  // has to be asked for again.
  table.Replace(1, TPdfNumber::CreateAsInteger(8));
  EXPECT_EQ(static_cast<TPdfNumber*>(direct->AsObject())->AsInteger(), 8);

  // Loops and self-references lead nowhere, as broken references do.
  table.Put(10, Ref(11, &table));
  // Closes a loop of two: 10 leads to 11 and 11 back to 10. Resolving has to notice this and give
  // null, or it would never return.
  table.Put(11, Ref(10, &table));
  EXPECT_EQ(Ref(10, &table)->AsObject(), nullptr);
  table.Put(12, Ref(12, &table));
  EXPECT_EQ(Ref(12, &table)->AsObject(), nullptr);
  // Nothing is stored under 99, so the table returns an empty handle and the result is null as
  // well.
  EXPECT_EQ(Ref(99, &table)->AsObject(), nullptr);

  // No resolver: an assertion naming the object.
  try {
    TPdfReference(4, 1, nullptr).AsObject();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Objectmanager not assigned for PdfReference (4 1 obj)"), std::string::npos);
  }

  // A clone is bound to the same resolver and names the same object.
  auto clone = reference->Clone();
  // The resolver is shared and not copied, so both references see the same later replacements.
  EXPECT_EQ(clone->Resolver(), &table);
  EXPECT_EQ(clone->ObjectID(), 3);
}

// The table is destroyed at the end of the inner block while the reference lives on. The reference
// must then have lost its resolver, so that using it raises the same assertion as a reference
// created without one, and does not reach into a destroyed table.
TEST(PdfObjectsTest, ReferenceOutlivingItsResolverResolvesToNothing) {
  std::unique_ptr<TPdfReference> reference;
  {
    TTableResolver table;
    table.Put(1, TPdfNumber::CreateAsInteger(7));
    reference = Ref(1, &table);
    ASSERT_NE(reference->AsObject(), nullptr);
  }
  EXPECT_EQ(reference->Resolver(), nullptr);
  EXPECT_THROW(reference->AsObject(), EAssertionFailed);
}

TEST(PdfObjectsTest, LookupAndResolveWithContexts) {
  TTableResolver table;
  table.Put(1, TPdfNumber::CreateAsInteger(7));
  TPdfDictionary dict;
  dict.Add("R", Ref(1, &table));
  dict.AddInteger("D", 3);

  // D is a direct value and the resolver is not involved, yet the temporary context still demands
  // a copy.
  TPdfObjectHandle temp = dict.LookupAndResolve("D", lcTempObject);
  ASSERT_TRUE(temp);
  EXPECT_TRUE(temp.IsOwned());  // a copy, not the stored value
  EXPECT_NE(temp.Get(), dict.Lookup("D"));
  // In the normal context the handle borrows the dictionary's own object, so it must not outlive
  // that entry.
  EXPECT_FALSE(dict.LookupAndResolve("D", lcNormal).IsOwned());
  EXPECT_EQ(dict.LookupAndResolve("D", lcNormal).Get(), dict.Lookup("D"));

  TPdfObjectHandle loaded = dict.LookupAndResolve("R", lcTempObject);
  EXPECT_TRUE(loaded.IsOwned());
  // Moves the object out of the handle; from here the caller alone is responsible for it.
  std::unique_ptr<TPdfBaseObject> owned = loaded.TakeOwnership();
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(static_cast<TPdfNumber*>(owned.get())->AsInteger(), 7);
  EXPECT_FALSE(dict.LookupAndResolve("Missing", lcNormal));
}

// The lookups follow references to the stored object and report a missing or unsuitable value by
// returning false. The output argument is then reset, so an old value cannot be taken for a
// result.
TEST(PdfObjectsTest, TypedLookups) {
  TTableResolver table;
  table.Put(1, TPdfNumber::CreateAsInteger(7));
  auto box = std::make_unique<TPdfArray>();
  // The corners are stored in reverse, the upper right one first, to show that reading puts them
  // in order.
  for (int v : {612, 792, 0, 0})
    box->AddInteger(v);
  table.Put(2, std::move(box));

  TPdfDictionary dict;
  dict.Add("Num", Ref(1, &table));
  dict.AddName("Name", "N");
  dict.Add("Box", Ref(2, &table));
  dict.Add("Three", std::make_unique<TPdfArray>());
  dict.AddBoolean("Flag", true);
  dict.AddString("Text", "\xC3\xA4");
  dict.AddUnicodeString("Uni", "\xE2\x82\xAC");

  int32_t integer = -1;
  EXPECT_TRUE(dict.LookupInteger("Num", integer));
  EXPECT_EQ(integer, 7);
  // A name is no number: the result is false, and the 7 from the lookup before is overwritten with
  // 0.
  EXPECT_FALSE(dict.LookupInteger("Name", integer));
  EXPECT_EQ(integer, 0);
  TPdfReference* reference = nullptr;
  // Remembered here because the integer lookup above has already loaded through the table.
  const int loads = table.loads;
  EXPECT_TRUE(dict.LookupReference("Num", reference));
  EXPECT_EQ(table.loads, loads);  // the reference itself, without loading its target
  EXPECT_FALSE(dict.LookupReference("Name", reference));
  EXPECT_EQ(reference, nullptr);

  TRect rect;
  ASSERT_TRUE(dict.LookupRect("Box", rect));
  // Read as 612 792 0 0 and sorted per axis, which gives 0, 0, 612, 792.
  EXPECT_EQ(rect, (TRect{0, 0, 612, 792}));
  TPdfRect pdfRect;
  ASSERT_TRUE(dict.LookupRect("Box", pdfRect));
  EXPECT_EQ(pdfRect, (TPdfRect{0, 0, 612, 792}));
  // Three is an array without items here, too short for a rectangle, so rect is reset to its
  // default.
  EXPECT_FALSE(dict.LookupRect("Three", rect));
  EXPECT_EQ(rect, TRect{});

  bool flag = false;
  EXPECT_TRUE(dict.LookupBoolean("Flag", flag));
  EXPECT_TRUE(flag);
  std::string text;
  EXPECT_TRUE(dict.LookupString("Text", text));
  EXPECT_EQ(text, "\xC3\xA4");
  EXPECT_TRUE(dict.LookupByteString("Text", text));
  // The same stored string in two views: UTF-8 from LookupString, and the single code page byte E4
  // from here.
  EXPECT_EQ(text, "\xE4");
  EXPECT_TRUE(dict.LookupUnicodeString("Uni", text));
  EXPECT_EQ(text, "\xE2\x82\xAC");
  EXPECT_FALSE(dict.LookupName("Text", text));
  EXPECT_EQ(text, "");
  TPdfDictionary* sub = nullptr;
  // Box is found and resolved, but its target is an array, so neither the dictionary nor the
  // stream lookup accepts it.
  EXPECT_FALSE(dict.LookupDictionary("Box", sub));
  TPdfStream* stream = nullptr;
  EXPECT_FALSE(dict.LookupStream("Box", stream));
}

TEST(PdfObjectsTest, TypedAdds) {
  TPdfDictionary dict;
  dict.AddNumber("Real", 0.1);
  // Reals are kept in single precision: 0.1 comes back as the double nearest to 0.1f, which
  // differs from 0.1.
  EXPECT_EQ(static_cast<TPdfNumber*>(dict.Lookup("Real"))->AsSingle(), double(0.1f));
  EXPECT_FALSE(static_cast<TPdfNumber*>(dict.Lookup("Real"))->IsInteger());
  dict.AddNumber("Huge", 1e300);  // held at the largest single, never undefined
  EXPECT_EQ(static_cast<TPdfNumber*>(dict.Lookup("Huge"))->AsSingle(), double(FLT_MAX));

  dict.AddRect("PdfBox", TPdfRect{0, 0, 595.5, 842});
  // AddRect swaps the two vertical values on writing: the rectangle's fourth field comes second in
  // the array and its second field comes last.
  EXPECT_EQ(dict.Lookup("PdfBox")->AsString(), "[0 842 595.5 0]");
  dict.AddRect("IntBox", TRect{1, 2, 3, 4});
  EXPECT_EQ(dict.Lookup("IntBox")->AsString(), "[1 4 3 2]");
  std::vector<uint8_t> bytes{0x00, 0xFF};
  dict.AddByteString("Hex", bytes);
  // Bytes given as a vector are written in hex, while bytes given as a string view are written as
  // a literal.
  EXPECT_EQ(dict.Lookup("Hex")->AsString(), "<00FF>");
  dict.AddByteString("Lit", std::string_view("a)"));
  // The closing parenthesis is escaped, as it would otherwise end the literal early. The blank
  // after the literal is part of the output.
  EXPECT_EQ(dict.Lookup("Lit")->AsString(), "(a\\)) ");

  // Copies stay independent of their argument.
  TPdfDictionary argument;
  argument.AddInteger("V", 1);
  dict.AddDictionaryCopy("Copy", argument);
  // Changed after the copy was taken, so the copy must still show 1.
  argument.AddInteger("V", 2);
  int32_t value = 0;
  TPdfDictionary* copy = nullptr;
  ASSERT_TRUE(dict.LookupDictionary("Copy", copy));
  EXPECT_TRUE(copy->LookupInteger("V", value));
  EXPECT_EQ(value, 1);
  TTableResolver table;
  // The argument is a temporary that is gone after this statement; the stored copy keeps its
  // numbers and its resolver.
  dict.AddReferenceCopy("Ref", TPdfReference(5, 1, &table));
  EXPECT_EQ(dict.Lookup("Ref")->AsString(), "5 1 R");
  EXPECT_EQ(static_cast<TPdfReference*>(dict.Lookup("Ref"))->Resolver(), &table);
}

// Reads and writes go by index, which GetPropertyKey turns into a dictionary key, so index 4 is
// the entry Int.
TEST(PdfObjectsTest, IndexedProperties) {
  TTypedDictionary dict;
  dict.SetNameByIndex(1, "N");
  EXPECT_EQ(dict.GetNameByIndex(1), "N");
  dict.SetStringByIndex(2, "\xC3\xA4");
  EXPECT_EQ(dict.GetStringByIndex(2), "\xC3\xA4");
  dict.SetUnicodeStringByIndex(3, "\xE2\x82\xAC");
  EXPECT_EQ(dict.GetUnicodeStringByIndex(3), "\xE2\x82\xAC");

  // An index without a key reads the default and ignores writes.
  dict.SetIntegerByIndex(0, 5);
  dict.SetNameByIndex(42, "x");
  EXPECT_EQ(dict.GetIntegerByIndex(0), 0);
  // Just Name, Str and Uni: the writes to indexes 0 and 42 left no entry behind.
  EXPECT_EQ(dict.Count(), 3);

  // An integer set over a number keeps that number object.
  dict.SetIntegerByIndex(4, 1);
  TPdfBaseObject* number = dict.Lookup("Int");
  // The number serves as a mark. Had the next write replaced the object instead of changing its
  // value, the 9 would be lost.
  number->SetID(9, 0);
  dict.SetIntegerByIndex(4, 6);
  EXPECT_EQ(dict.Lookup("Int"), number);
  EXPECT_EQ(dict.GetIntegerByIndex(4), 6);
  EXPECT_EQ(number->ObjectID(), 9);

  {
    // A whole number of seconds, the finest unit of a PDF date string, so the value can come back
    // unchanged.
    const TPdfDateTime when = TPdfDateTime{std::chrono::seconds{1709303400}};
    dict.SetDateByIndex(5, when);
    EXPECT_EQ(dict.GetDateByIndex(5), when);
    // A dictionary without the entry reads as the null date and does not raise.
    EXPECT_EQ(TTypedDictionary().GetDateByIndex(5), kNullDateTime);
  }

  TPdfDictionary argument;
  argument.AddInteger("V", 1);
  dict.SetDictionaryByIndex(6, argument);
  argument.AddInteger("V", 2);
  ASSERT_NE(dict.GetDictionaryByIndex(6), nullptr);
  EXPECT_NE(dict.GetDictionaryByIndex(6), &argument);
  // The stored copy is a plain dictionary that has no key for index 0, so it gives the default 0
  // although it holds V.
  EXPECT_EQ(dict.GetDictionaryByIndex(6)->GetIntegerByIndex(0), 0);

  dict.SetReferenceByIndex(7, TPdfReference(3, 0, nullptr));
  ASSERT_NE(dict.GetReferenceByIndex(7), nullptr);
  EXPECT_EQ(dict.GetReferenceByIndex(7)->ObjectID(), 3);
  TPdfArray array;
  array.AddInteger(1);
  dict.SetArrayByIndex(8, array);
  EXPECT_EQ(dict.GetArrayByIndex(8)->AsString(), "[1]");

  // Page boxes keep their fractions both ways.
  dict.SetRectByIndex(9, TPdfRect{0, 0.25, 595.5, 842});
  // Unlike AddRect, SetRectByIndex writes the four fields in their own order, without swapping the
  // vertical values.
  EXPECT_EQ(dict.Lookup("Box")->AsString(), "[0 0.25 595.5 842]");
  EXPECT_EQ(dict.GetRectByIndex(9), (TPdfRect{0, 0.25, 595.5, 842}));
  auto swapped = std::make_unique<TPdfArray>();
  // Reversed corners again, this time with fractions: 10.6 20.4 0 0 must read as left 0, right
  // 10.6 and bottom 20.4.
  for (float v : {10.6f, 20.4f, 0.f, 0.f})
    swapped->AddNumber(v);
  dict.Add("Box", std::move(swapped));
  const TPdfRect normalised = dict.GetRectByIndex(9);
  EXPECT_EQ(normalised.Left, 0);
  EXPECT_FLOAT_EQ(float(normalised.Right), 10.6f);
  EXPECT_FLOAT_EQ(float(normalised.Bottom), 20.4f);
}

// Cloning, comparing and writing go down level by level, so nesting without a limit could exhaust
// the call stack. They raise an exception beyond kMaxPdfNesting instead.
TEST(PdfObjectsTest, DeepNestingIsRefusedNotOverflowed) {
  // Within the limit everything works.
  auto fine = Nested(kMaxPdfNesting - 1);
  EXPECT_TRUE(fine->Clone()->IsEqual(*fine));

  // Far beyond it: clone, compare and write raise; destroying never recurses.
  auto deep = Nested(200000);
  EXPECT_THROW(deep->Clone(), EPdfNestingTooDeep);
  EXPECT_THROW(deep->IsEqual(*deep), EPdfNestingTooDeep);
  EXPECT_THROW(deep->AsString(), EPdfNestingTooDeep);
  TMemoryStream out;
  TPdfSaveContext context;
  EXPECT_THROW(deep->SaveToStream(out, context), EPdfNestingTooDeep);
  // Destruction cannot refuse in the same way, because an exception leaving a destructor ends the
  // program; it has to cope with any depth.
  deep.reset();

  // The same for dictionaries nested in streams and dictionaries.
  auto root = std::make_unique<TPdfDictionary>();
  TPdfDictionary* inner = root.get();
  for (int i = 0; i < 200000; ++i)
    inner = inner->AddDictionary("D");
  auto stream = std::make_unique<TPdfStream>();
  // The deep part hangs below the stream's own dictionary, so the limit must also hold when a
  // clone starts at a stream.
  stream->Dictionary()->Add("Deep", std::move(root));
  EXPECT_THROW(stream->Clone(), EPdfNestingTooDeep);
  stream.reset();
}

// Run by FreeingTakesNoMemory in a process of its own, under the limit of tests/support/HeapLimit.cpp:
// objects are removed and freed while not a byte more can be had, as when an exception for memory that
// ran out unwinds through them. A freeing that takes memory ends the program (std::terminate).
TEST(PdfObjectsTest, DISABLED_FreeingUnderTheMemoryLimit) {
  if (!__sanitizer_get_current_allocated_bytes) GTEST_SKIP() << "memory is limited for the sanitized build";
  // Pages as a reader holds them, each with an array, a dictionary and a long nesting below it.
  auto root = std::make_unique<TPdfDictionary>();
  auto list = std::make_unique<TPdfArray>();
  for (int i = 0; i < 6; ++i) {
    TPdfDictionary* page = root->AddDictionary("P" + std::to_string(i));
    page->AddRect("MediaBox", TRect{0, 0, 200, 200});
    page->AddDictionary("Resources")->AddInteger("N", i);
    page->Add("Deep", Nested(100));
    // The list gets clones, so it and root own separate trees and freeing from one leaves the
    // other whole.
    list->Add(page->Clone());
  }
  // Both new values are created now, because nothing can be allocated once memory is used up.
  auto replacement = std::make_unique<TPdfArray>();
  auto null = std::make_unique<TPdfNull>();
  // Memory taken to its last byte, again before each step (each frees some).
  std::vector<void*> taken;
  // Reserved up front so that push_back does not allocate while memory is being exhausted. The
  // capacity is also the upper limit for the number of blocks.
  taken.reserve(4096);
  const auto exhaust = [&taken] {
    // Sizes go down by a factor of four, from 1 MiB to 256 KiB and on to 4 and 1; dividing 1 once
    // more gives 0 and ends the loop. Starting large keeps the number of blocks small, and the
    // small sizes then fill the gaps.
    for (size_t size = size_t(1) << 20; size > 0; size /= 4)
      while (taken.size() < taken.capacity())
        if (void* block = ::operator new(size, std::nothrow))
          taken.push_back(block);
        else
          break;
    // True when not even a single byte can be had any more.
    return ::operator new(1, std::nothrow) == nullptr;
  };
  ASSERT_TRUE(exhaust()) << "memory was not limited";
  root->DeleteKey("P0");
  exhaust();
  // P1 exists already, so the new value takes over its entry and the old page with its nesting is
  // freed.
  root->Add("P1", std::move(replacement));
  exhaust();
  list->Delete(0);
  exhaust();
  // Swaps in the prepared null object, and the clone that stood there is freed.
  list->Replace(0, std::move(null));
  exhaust();
  root->Clear();
  exhaust();
  root.reset();
  list.reset();
  // The blocks are held until both trees are gone; giving them back earlier would let the last
  // steps allocate unnoticed.
  for (void* block : taken)
    ::operator delete(block);
}

// Runs the disabled test above in a child process, because the memory limit would also hit the
// other tests and a failure there ends the process.
TEST(PdfObjectsTest, FreeingTakesNoMemory) {
  if (!__sanitizer_get_current_allocated_bytes) GTEST_SKIP() << "memory is limited for the sanitized build";
  // On Linux this link names the running program, so the child is the same test binary.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // The library is expected in the same directory as the test binary.
  const std::filesystem::path limit = self.parent_path() / "libkv_heap_limit.so";
  ASSERT_TRUE(std::filesystem::exists(limit)) << limit;
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The child runs the one test whatever shard of the tests this process is.
  std::string out;
  // The library is preloaded ahead of the sanitizer runtime, which would object to that order
  // without verify_asan_link_order=0. The options are appended to the inherited ones, since the
  // later value wins when an option appears twice.
  const int status = RunProgram(
      {"env", "-u", "GTEST_SHARD_INDEX", "-u", "GTEST_TOTAL_SHARDS", "LD_PRELOAD=" + limit.string(),
       "KV_HEAP_LIMIT_MB=256",
       std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0:detect_leaks=0",
       self.string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=PdfObjectsTest.DISABLED_FreeingUnderTheMemoryLimit"},
      &out);
  EXPECT_EQ(status, 0) << out;
  // The exit status alone proves too little: it is also 0 when the test was skipped or the filter
  // matched nothing.
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

TEST(PdfObjectsTest, FasterStringList) {
  TFasterStringList list;
  list.Add("b");
  list.Add("a");
  list.Insert(0, "C");
  // Each line is closed with CR LF, the last one included.
  EXPECT_EQ(list.Text(), "C\r\nb\r\na\r\n");
  EXPECT_EQ(list.IndexOf("c"), 0);  // unsorted and case-insensitive
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("c"), -1);
  EXPECT_THROW(list.Strings(3), EListError);

  list.SetSorted(true);  // byte order: "C" < "a" < "b"
  EXPECT_EQ(list.Strings(0), "C");
  // Add on a sorted list returns the place it chose: "D" goes between "C" and "a", because
  // capitals come before small letters in byte order.
  EXPECT_EQ(list.Add("D"), 1);
  EXPECT_EQ(list.Add("D"), 1);  // duplicates ignored
  EXPECT_EQ(list.Count(), 4);
  int32_t index = -1;
  EXPECT_FALSE(list.Find("D1", index));
  // When nothing is found, the index tells where the string would go: "D1" belongs after "D" at 1,
  // so 2, where "a" stands now. The return value is what tells the two cases apart.
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(list.Find("a", index));
  EXPECT_EQ(index, 2);
  // Inserting at a chosen place could break the order that Find depends on, so a sorted list
  // refuses it.
  EXPECT_THROW(list.Insert(0, "x"), EListError);

  TFasterStringList copy;
  copy.SetSorted(true);
  // The copy ends up in the source's order C, D, a, b, although its own case setting was left at
  // the default.
  copy.Assign(list);
  EXPECT_EQ(copy.Text(), list.Text());
}

TEST(PdfObjectsTest, UpwardHooksFallBackToPlainObjects) {
  // With no factory registered, the result is an empty plain dictionary rather than null.
  auto catalog = CreateCatalogObject(nullptr);
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->Count(), 0);

  TPdfDictionary annotation;
  annotation.AddName("Type", "Annot");
  auto annot = CreateAnnotationObject(annotation, nullptr, nullptr);
  ASSERT_NE(annot, nullptr);
  EXPECT_EQ(annot->Type_(), "Annot");
  // The annotation comes back as a separate object with the same entries, so the caller's
  // dictionary stays its own.
  EXPECT_NE(annot.get(), &annotation);

  EXPECT_EQ(DefaultAppearanceFontNames("/Helv 0 Tf 0 g"), std::vector<std::string>{"Helv"});
  // The name is taken from the font operand of each Tf. In "F#201" the escape #20 is a blank and
  // the 1 belongs to the name, which gives "F 1".
  EXPECT_EQ(DefaultAppearanceFontNames("0 g /F#201 12 Tf /ZaDb 8 Tf"),
            (std::vector<std::string>{"F 1", "ZaDb"}));
  EXPECT_TRUE(DefaultAppearanceFontNames("0 g").empty());
  EXPECT_EQ(CreateFontService(), nullptr);

  // The factory takes over for the whole process; the later call must return the typed dictionary,
  // recognised by its Type entry.
  SetCatalogFactory([](TPdfObjectManager*) {
    auto typed = std::make_unique<TTypedDictionary>();
    typed->Initialize();
    return std::unique_ptr<TPdfDictionary>(std::move(typed));
  });
  EXPECT_EQ(CreateCatalogObject(nullptr)->Type_(), "Test");
  // Resets the factory so that tests running later in this process get plain catalogs again.
  SetCatalogFactory(nullptr);
  EXPECT_EQ(CreateCatalogObject(nullptr)->Type_(), "");
}
