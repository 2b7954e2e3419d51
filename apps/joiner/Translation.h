// Translating windows: every text of a window and its children (captions, labels, buttons, group
// titles, menus, actions, tab texts, list items) is looked up in the bound catalogue. The German
// original of each text is remembered, so a window translated once can be translated again into
// another language while it is open. A text the program changed itself since (a status, a caption
// with a version) becomes the new original.
#pragma once

class QObject;
class QWidget;

void TranslateComponent(QObject* root);
// Translates every top-level window of the application again.
void RetranslateAllWindows();
