// Settings classes for the store's tests: every property kind, a base class, nested objects (held by
// value and by pointer, one absent), a string list and a collection.
#pragma once

#include <memory>
#include <string>

#include "Libraries/XMLStorage/PersistentLists.h"
#include "Libraries/XMLStorage/StorageXML.h"

// Supplies the object tree that the store's tests save and load, with TSampleSettings at the root
// and TSampleOptions, string lists and TSampleItem objects below it. Each class describes itself
// through Properties(), whose static list is built on the first call and ties a property name to a
// member, or for Title to a getter and setter. A derived class starts its list from that of its
// base, so Count is a property of TSampleSettings too. FillSample gives a new object values at the
// edges of their types, from which the tests start.
enum class TSampleMode { smFirst, smSecond, smThird };
inline const TEnumTypeInfo SampleModeType{"smFirst", "smSecond", "smThird"};

enum class TSampleRight { srRead, srWrite, srDelete, srAdmin };
inline const TEnumTypeInfo SampleRightType{"srRead", "srWrite", "srDelete", "srAdmin"};

class TSampleItem : public TCollectionItem {
 public:
  std::string Caption;
  int32_t Weight = 0;

  const TPropList& Properties() const override {
    static const TPropList list = TPropListBuilder<TSampleItem>()
                                      .Property("Caption", &TSampleItem::Caption)
                                      .Property("Weight", &TSampleItem::Weight)
                                      .Build();
    return list;
  }
};

class TSampleOptions : public TPersistent {
 public:
  bool Enabled = false;
  double Ratio = 0;
  TStringList Lines;

  const TPropList& Properties() const override {
    static const TPropList list = TPropListBuilder<TSampleOptions>()
                                      .Property("Enabled", &TSampleOptions::Enabled)
                                      .Property("Ratio", &TSampleOptions::Ratio)
                                      .Property("Lines", &TSampleOptions::Lines)
                                      .Build();
    return list;
  }
};

class TSampleBase : public TPersistent {
 public:
  int32_t Count = 0;

  const TPropList& Properties() const override {
    // The qualified call to the base list bypasses virtual dispatch. A plain Properties() here
    // would enter this same function again while its static is still being initialised.
    static const TPropList list = TPropListBuilder<TSampleBase>(TPersistent::Properties())
                                      .Property("Count", &TSampleBase::Count)
                                      .Build();
    return list;
  }
};

class TSampleSettings : public TSampleBase {
 public:
  int64_t Big = 0;
  char16_t Letter = 0;
  TSampleMode Mode = TSampleMode::smFirst;
  bool Visible = false;
  double Ratio = 0;
  std::string Name;
  std::u16string WideName;
  TSet<TSampleRight> Rights;
  TVariant Extra;
  uint32_t Flags = 0;
  // Created with the object, because FillSample writes through the pointer without a null check.
  std::unique_ptr<TSampleOptions> Options = std::make_unique<TSampleOptions>();
  std::unique_ptr<TSampleOptions> Missing;  // absent nested object
  TCollectionOf<TSampleItem> Items;
  TStringList Tags;

  const std::string& GetTitle() const { return title_; }
  void SetTitle(const std::string& value) { title_ = value; }

  const TPropList& Properties() const override {
    static const TPropList list =
        TPropListBuilder<TSampleSettings>(TSampleBase::Properties())
            .Property("Big", &TSampleSettings::Big)
            .Property("Letter", &TSampleSettings::Letter)
            .Property("Mode", &TSampleSettings::Mode, SampleModeType)
            .Property("Visible", &TSampleSettings::Visible)
            .Property("Ratio", &TSampleSettings::Ratio)
            .Property("Name", &TSampleSettings::Name)
            .Property("WideName", &TSampleSettings::WideName)
            .Property("Rights", &TSampleSettings::Rights, SampleRightType)
            .Property("Extra", &TSampleSettings::Extra)
            .Property("Flags", &TSampleSettings::Flags)
            .Property("Options", &TSampleSettings::Options)
            .Property("Missing", &TSampleSettings::Missing)
            .Property("Items", &TSampleSettings::Items)
            .Property("Tags", &TSampleSettings::Tags)
            .Property("Title", &TSampleSettings::GetTitle, &TSampleSettings::SetTitle)
            .Build();
    return list;
  }

 private:
  std::string title_;
};

// A filled-in sample whose values survive the 15-digit number format.
inline void FillSample(TSampleSettings& s) {
  // The lowest int32_t, -2147483648, written as a difference because 2147483648 does not fit an
  // int.
  s.Count = -2147483647 - 1;
  s.Big = 9223372036854775807;
  s.Letter = u'\u00e4';
  s.Mode = TSampleMode::smThird;
  s.Visible = true;
  s.Ratio = -1234.5;
  // Holds the four characters that need escaping, a CR LF pair, a two-byte and a four-byte UTF-8
  // character.
  s.Name = "Tom & \"Jerry\" <x>\r\nzweite Zeile \xc3\xa4 \xf0\x9f\x98\x80";
  s.WideName = u"Stra\u00dfe \U0001F600";
  s.Rights = {TSampleRight::srRead, TSampleRight::srAdmin};
  s.Extra = std::string("a<b&");
  // 4294967280 lies above the int32_t maximum, so handling it as signed would change it.
  s.Flags = 0xFFFFFFF0u;
  s.Options->Enabled = true;
  // 0.1 has no exact binary form, but 15 digits print it as "0.1", which reads back as the same
  // double.
  s.Options->Ratio = 0.1;
  s.Options->Lines.Add("x");
  // An empty entry between two others shows whether the list keeps its count and order.
  s.Options->Lines.Add("");
  s.Options->Lines.Add("y&z");
  s.Items.Add().Caption = "first";
  s.Items.Item(0).Weight = 3;
  s.Items.Add().Caption = "second";
  s.Items.Item(1).Weight = -4;
  s.Tags.Add("<tag>");
  s.SetTitle("Bericht");
}
