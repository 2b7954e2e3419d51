// Kinds of message box, their buttons and results, shared by everything that asks a person a
// question through a callback (the programs' prompts, the OCR adapter's language question), and the
// text of a message about a folder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Kinds of message box, in the order of their titles and icons.
enum class TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons, as bits of a set in this order.
enum class TMsgDlgBtn : uint8_t {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};
using TMsgDlgButtons = uint16_t;
constexpr int kMsgDlgButtonCount = 12;

constexpr TMsgDlgButtons MsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
  TMsgDlgButtons set = 0;
  for (TMsgDlgBtn button : buttons)
    set = TMsgDlgButtons(set | (1u << unsigned(button)));
  return set;
}

// Results of a message box.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrClose = 8,
  mrHelp = 9,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14
};

// "Verzeichnis: '<folder>'", an empty line, then the text.
inline std::string FormatDirectoryMessage(const std::string& folder, const std::string& text) {
  return "Verzeichnis: '" + folder + "'\r\n\r\n" + text;
}
