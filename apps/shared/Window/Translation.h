// Translating windows: every text of a window and its children (captions, labels, buttons, group
// titles, menus, actions, tab texts, list items) is looked up in the bound catalogue. The German
// original of each text is remembered, so a window translated once can be translated again into
// another language while it is open. A text the program changed itself since (a status, a caption
// with a version) becomes the new original.
#pragma once

#include <string>

class QObject;
class QWidget;

void TranslateComponent(QObject* root);
// Translates every top-level window of the application again.
void RetranslateAllWindows();

// Qt's own texts (standard buttons, file and input dialogs) in the language of a catalogue code, from
// Qt's catalogue of that language; Qt's English when the code is "en" or no catalogue of Qt's is found
// (false then). Windows that are open follow at once. Dates and numbers follow too (QLocale's default):
// the environment's locale when it is of that language, else the language's own.
bool SwitchQtCatalogue(const std::string& code);
// The file of Qt's catalogue for a language code; empty when there is none.
std::string QtCatalogueFile(const std::string& code);
