// Looking for German left in windows meant to be in another language: every text a person can read in
// a window and its children, and a small list of letters and words that only German has.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

// The German letters and common German words of a text (whole words, letter case as written).
inline std::vector<std::string> GermanWordsIn(const QString& text) {
  static const QRegularExpression german(
      QString::fromUtf8("[äöüÄÖÜß]|\\b(und|der|die|das|ist|nicht|wird|werden|wurde|mit|von|beim|nach|oder|"
                        "Seite|Seiten|Datei|Dateien|Dokument|Dokumente|Kennwort|Fehler|Warnung|Warnungen|"
                        "Ordner|Verzeichnis|Alle|Keine|Kein|Einstellungen|Auftrennen|Entfernen|Abbrechen|"
                        "Beenden|Hilfe|Inhalt|Sprache|Optionen|Bild|Speichern|Aktion|Allgemein|Vorschau|"
                        "Titel|Autor|Thema|Drucken|Auswählen|Gerade|ungerade|Anzahl|Zusammenführen)\\b"),
      QRegularExpression::UseUnicodePropertiesOption);
  std::vector<std::string> found;
  for (auto it = german.globalMatch(text); it.hasNext();)
    found.push_back(it.next().captured(0).toStdString());
  return found;
}

using TVisibleTexts = std::vector<std::pair<std::string, QString>>;  // where, text

// The texts of a window and its children: titles, captions, group titles, tabs, combo items, hints,
// accessible names, menus and actions. Lists are walked by the caller (their rows are data).
inline TVisibleTexts VisibleTexts(QWidget* root) {
  TVisibleTexts texts;
  const auto add = [&texts](const QObject* object, const char* what, const QString& text) {
    if (!text.isEmpty())
      texts.emplace_back(std::string(object->metaObject()->className()) + " " + what, text);
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    if (widget->isWindow()) add(widget, "title", widget->windowTitle());
    add(widget, "hint", widget->toolTip());
    add(widget, "accessible name", widget->accessibleName());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(widget, "text", button->text());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(widget, "text", label->text());
    if (auto* group = qobject_cast<QGroupBox*>(widget)) add(widget, "title", group->title());
    if (auto* menu = qobject_cast<QMenu*>(widget)) add(widget, "title", menu->title());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) add(widget, "placeholder", edit->placeholderText());
    if (auto* tabs = qobject_cast<QTabWidget*>(widget))
      for (int i = 0; i < tabs->count(); ++i)
        add(widget, "tab", tabs->tabText(i));
    if (auto* combo = qobject_cast<QComboBox*>(widget))
      for (int i = 0; i < combo->count(); ++i)
        add(widget, "item", combo->itemText(i));
    for (QAction* action : widget->actions())
      add(action, "text", action->text());
  }
  for (QAction* action : root->findChildren<QAction*>())
    add(action, "text", action->text());
  return texts;
}

inline void ExpectNoGerman(const TVisibleTexts& texts) {
  for (const auto& [where, text] : texts) {
    const std::vector<std::string> words = GermanWordsIn(text);
    std::string list;
    for (const std::string& word : words)
      list += " " + word;
    EXPECT_TRUE(words.empty()) << where << ": \"" << text.toStdString() << "\" has" << list;
  }
}
