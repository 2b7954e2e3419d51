// The typed document information dictionary (/Info): title, author, subject, keywords, creator,
// producer, the two dates and the trapping state, and the stamping of the producing program and of the
// creation and modification dates.
//
// The properties read and write entries of the dictionary itself, so the object stays an ordinary
// dictionary that the object manager can take a copy of. Every setter marks the dictionary modified:
// the save only hands a modified dictionary to the object manager.
#pragma once

#include <string>
#include <string_view>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

// "Korvalen " + the executable's file name up to its first "." (the whole name when that part is
// empty) + " (Version " + version + ")"; without the version part when version is "0.0.0.0".
// exeFileName may be a path: only its last component counts.
std::string FormatPdfProgramText(std::string_view exeFileName, std::string_view version);
// The program text of the running program with the build's version.
std::string PdfProgramText();

class TPdfDictInfo : public TPdfDictionary {
 public:
  // Indexes of the properties, mapped to keys by GetPropertyKey.
  enum : int32_t {
    kAuthor = 1,
    kCreationDate,
    kModifiedDate,
    kCreator,
    kProducer,
    kTitle,
    kSubject,
    kKeywords,
    kTrapped
  };

  // With the default entries (empty texts, dates of now, /Trapped /Unknown).
  TPdfDictInfo();
  using TPdfBaseObject::SetModified;
  std::unique_ptr<TPdfDictInfo> Clone() const { return CloneAs(*this); }

  std::string Author() const { return GetUnicodeStringByIndex(kAuthor); }
  void SetAuthor(std::string_view value) { SetText(kAuthor, value); }
  // UTC; kNullDateTime when absent. A date text that is no date reads as now (the date parser's rule).
  TPdfDateTime CreationDate() const { return GetDateByIndex(kCreationDate); }
  TPdfDateTime ModifiedDate() const { return GetDateByIndex(kModifiedDate); }
  void SetModifiedDate(TPdfDateTime utc);
  std::string Creator() const { return GetUnicodeStringByIndex(kCreator); }
  std::string Producer() const { return GetUnicodeStringByIndex(kProducer); }
  void SetProducer(std::string_view value) { SetText(kProducer, value); }
  std::string Title() const { return GetUnicodeStringByIndex(kTitle); }
  void SetTitle(std::string_view value) { SetText(kTitle, value); }
  std::string Subject() const { return GetUnicodeStringByIndex(kSubject); }
  void SetSubject(std::string_view value) { SetText(kSubject, value); }
  std::string Keywords() const { return GetUnicodeStringByIndex(kKeywords); }
  void SetKeywords(std::string_view value) { SetText(kKeywords, value); }

  // /Trapped as a name or a string, any letter case; absent or another value is tiNotSpecified.
  TPdfTrappedInfo Trapped() const;
  // tiTrue and tiFalse write /True and /False; the other two write /Unknown.
  void SetTrapped(TPdfTrappedInfo value);

  // Starts the information of a new document: only /Creator and /Producer (the program text) and
  // /CreationDate, then SetModified.
  void New();
  // Stamps /Producer with the program text (whatever a caller stored) and /ModDate with now, and marks
  // the dictionary modified.
  void SetModified();

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoInitialize(TPdfDictType& dictType) override;
  std::string GetPropertyKey(int32_t index) const override;

 private:
  void SetText(int32_t index, std::string_view value);
};
