/*
 * Each function puts the quoted name into a fixed German sentence and adds, after a CR LF, the
 * text OpenURIErrorText gives for the error; only the noun differs.
 */
#include "apps/joiner/Documents/OpenErrors.h"

std::string OpenErrorMessage(const std::string& fileName, TOpenURIError error) {
  return "Fehler beim Öffnen des PDF-Dokuments \"" + fileName +
         "\"\r\nFehlermeldung: " + OpenURIErrorText(error);
}

std::string DocumentOpenErrorMessage(const std::string& fileName, TOpenURIError error) {
  return "Fehler beim Öffnen des Dokuments \"" + fileName + "\"\r\nFehlermeldung: " + OpenURIErrorText(error);
}

std::string FolderOpenErrorMessage(const std::string& folder, TOpenURIError error) {
  return "Fehler beim Öffnen des Ordners \"" + folder + "\"\r\nFehlermeldung: " + OpenURIErrorText(error);
}
