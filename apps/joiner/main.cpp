// Tallowin: joins PDF files, images and other documents into one PDF, and splits PDF files.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "apps/joiner/DesktopPlatform.h"
#include "apps/joiner/MainForm.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "Tallowin " << KV_VERSION << "\n"
      << "Usage: Tallowin [-Mode Merge|Split] [-Input LISTFILE] [-Output FILE]\n"
      << "                [-FontEmbedding None|Subset|Full] [-Open] [-Silent] [-SetLang ID]\n"
      << "       Tallowin JOBFILE   (lines of the form output;input)\n";
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") {
      std::cout << "Tallowin " << KV_VERSION << "\n";
      return 0;
    }
    if (args[i] == "--help") {
      PrintUsage(std::cout);
      return 0;
    }
  }

  const TTallowinCommandLine commandLine(args);
  // Without a display the window is never shown: only the batch modes can run, on the offscreen
  // platform, and nothing may wait for a person.
  const bool headless = !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY");
  if (headless) {
    if (DetectBatchKind(commandLine) == TBatchKind::bkNone) {
      std::cerr << "Tallowin: no display; only the batch modes run without one.\n";
      PrintUsage(std::cerr);
      return 2;
    }
    if (!EnvSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  // The image formats are known before any window asks for them; the services object answers screen,
  // cursor and keys from Qt and asks its folder question through the window's prompts.
  RegisterRasterFormats();
  // Installed fonts are found, measured and registered through fontconfig and FreeType.
  UseSystemFontPlatform();
  TFormMain* window = nullptr;
  RegisterDesktopPlatform([&window]() -> IPrompts* { return window ? &window->Prompts() : nullptr; });

  QApplication app(argc, argv);
  // Qt takes the whole locale from the environment; numbers stay locale-free whatever it says.
  std::setlocale(LC_NUMERIC, "C");
  TFormMain form(TallowinConfig(), commandLine, headless);
  window = &form;
  if (form.ShowAtStart()) form.show();
  const int status = app.exec();
  window = nullptr;
  return status != 0 ? status : form.ExitCode();
}
