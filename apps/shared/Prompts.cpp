/*
 * Supplies the results, captions and titles of message boxes and the wording of the password
 * question.
 */
#include "apps/shared/Prompts.h"

#include <array>

#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemUtils.h"

namespace {

struct TButtonInfo {
  int Result;
  const char* Caption;  // nullptr: the dialog's common button
};

// Indexed by the numeric value of TMsgDlgBtn, so the rows must keep the order of that enum. A
// missing last row would still compile and read as result 0 without a caption.
constexpr std::array<TButtonInfo, kMsgDlgButtonCount> kButtons{{
    {mrYes, nullptr},
    {mrNo, nullptr},
    {mrOk, nullptr},
    {mrCancel, nullptr},
    {mrAbort, "&Abbrechen"},
    {mrRetry, nullptr},
    {mrIgnore, "&Ignorieren"},
    {mrAll, "&Alle"},
    {mrNoToAll, "&Alle Nein"},
    {mrYesToAll, "A&lle Ja"},
    {mrHelp, "&Hilfe"},
    {mrClose, "S&chließen"},
}};

}  // namespace

int MsgDlgButtonResult(TMsgDlgBtn button) {
  return kButtons[size_t(button)].Result;
}

const char* MsgDlgButtonCaption(TMsgDlgBtn button) {
  const char* caption = kButtons[size_t(button)].Caption;
  // Callers get an empty string in place of null and can build a std::string from it.
  return caption ? caption : "";
}

const char* MsgDlgTitle(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return "Warnung";
    case TMsgDlgType::mtError:
      return "Fehler";
    case TMsgDlgType::mtInformation:
      return "Informationen";
    case TMsgDlgType::mtConfirmation:
      return "Bestätigen";
    case TMsgDlgType::mtCustom:
      break;
  }
  return "";
}

std::string PasswordPrompt(const std::string& fileName, bool again) {
  // The text is translated with its "%s" still in place, since the catalogue is looked up by that
  // text; the name, without its folder, is filled in afterwards.
  return FormatMessageText(TranslateText(again ? "Das Kennwort ist falsch. Geben Sie das Kennwort für \"%s\" "
                                                 "erneut ein:"
                                               : "Geben Sie das Kennwort für \"%s\" ein:"),
                           {ExtractFileName(fileName)});
}
