// A window test's private folders and settings, with the English catalogue in its program folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/GnuGetText.h"
#include "Shared/Window/LanguageWalk.h"
#include "Shared/Window/WindowTestSupport.h"
#include "apps/joiner/Settings/CommandLine.h"
#include "apps/joiner/Settings/TallowinConfig.h"
#include "apps/shared/Window/Translation.h"
#include "support/TestSupport.h"

// Window tests with private folders and settings, scripted prompts, and a program folder that holds the
// English catalogue; German is bound again afterwards.
class TEnglishProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    config_.SetFileName(dir_ / "Tallowin.xml");
    config_.SetSecretStore(nullptr);
    std::filesystem::create_directories(dir_ / "program/Language");
    std::filesystem::copy_file(KV_ENGLISH_CATALOGUE, dir_ / "program/Language/Tallowin.en");
  }
  void TearDown() override {
    BindTextDomainFile({}, "de");
    SwitchQtCatalogue("en");
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
  TTallowinConfiguration config_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
  TScriptedPrompts prompts_;
};
