/*
 * Locates the updater and starts it with its arguments. StartUpdater takes the path from
 * FindUpdater, which tries the registration first and then asks the user; an empty path ends the
 * start without an error. A path the user finds is registered, so a later search can succeed
 * without the question.
 */
#include "apps/shared/Updater.h"

#include <system_error>

#include "Common/Exceptions.h"
#include "Platform/GnuGetText.h"
#include "Platform/Process.h"
#include "Platform/SystemUtils.h"

namespace {

// The folder with a slash at its end, as the registration and the folder question give it.
std::string UpdaterFolder(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

std::vector<std::string> UpdaterArguments(int32_t languageId, const std::string& runningProgram) {
  // Each value is an argument of its own, so a program path with blanks needs no quoting.
  return {"/SETLANG", std::to_string(languageId), "/PROGID", kProductId, "/RESTART", runningProgram};
}

std::string FindUpdater(IPrompts& prompts) {
  // A relative path fails here even if the file exists, and so leads to the question.
  const auto usable = [](const std::string& program) {
    return !program.empty() && program.front() == '/' && IsExistingFile(program);
  };
  std::string folder = GetAppPathsDir(kUpdaterExe);
  std::string program = folder.empty() ? std::string() : UpdaterFolder(folder) + kUpdaterExe;
  if (usable(program)) return program;
  if (prompts.MessageDlg("Mendrake suchen", TMsgDlgType::mtConfirmation,
                         MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbCancel}),
                         TranslateText("Mendrake konnte nicht gefunden werden.\r\nMöchten Sie jetzt danach "
                                       "suchen?")) != mrYes)
    return {};
  // Asks again until the chosen folder holds the updater or the user cancels. folder carries the
  // last choice into the next round.
  do {
    if (!prompts.SelectFolder(TranslateText("Mendrake suchen"), folder)) return {};
    program = UpdaterFolder(folder) + kUpdaterExe;
  } while (!usable(program));
  RegisterAppPath(program);
  return program;
}

bool StartUpdater(IPrompts& prompts, int32_t languageId, const std::string& runningProgram) {
  const std::string program = FindUpdater(prompts);
  if (program.empty()) return false;
  std::vector<std::string> argv{program};
  for (std::string& argument : UpdaterArguments(languageId, runningProgram))
    argv.push_back(std::move(argument));
  TProcessOptions options;
  options.waitMs = 0;
  const TProcessResult result = RunProcess(argv, options);
  // Only a failed start raises; how the updater itself ends is not looked at.
  if (!result.Started()) throw Exception(std::generic_category().message(result.spawnError));
  return true;
}
