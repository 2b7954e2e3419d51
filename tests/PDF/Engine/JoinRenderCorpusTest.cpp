// A file joined on its own must look exactly like its source: poppler renders every page of both at a
// resolution where one pixel shows, and the pixels must be the same. The files are chosen for what a
// copy can change: annotations with appearances, transparency groups, patterns, shadings, separation
// colours, forms, rotated and inherited pages, and damaged files that are repaired on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

// The pages of the file as raw pixels at 24 dpi, one PPM file each; empty when poppler fails.
std::vector<std::vector<uint8_t>> RenderPages(const fs::path& file, const fs::path& prefix) {
  std::vector<std::vector<uint8_t>> pages;
  if (RunProgram({"pdftoppm", "-q", "-r", "24", file.string(), prefix.string()}) != 0) return pages;
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(prefix.parent_path()))
    if (item.path().filename().string().rfind(prefix.filename().string() + "-", 0) == 0)
      names.push_back(item.path());
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names)
    pages.push_back(ReadBytes(name));
  return pages;
}

size_t DifferingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t count = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    count += a[i] != b[i];
  return count;
}

}  // namespace

TEST(JoinRenderCorpus, OneFileJoinsRenderLikeTheirSource) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftoppm");
  std::vector<fs::path> files;
  for (const char* name :
       {"annotations-rotated-90.pdf", "form-filled-by-acrobat.pdf", "field-types.pdf", "inherited-rotate.pdf",
        "image-streams-small.pdf", "inline-images.pdf", "digitally-signed.pdf", "extensions-adbe.pdf",
        "fields-two-pages.pdf", "bad-xref-entry.pdf", "endobj-at-eol.pdf", "damaged-stream.pdf"})
    files.push_back(Corpus(name));
  // A shading whose pattern matrix needs more than five decimals, on a page with a group of its own.
  files.push_back(fs::path(KV_FIXTURE_DIR) / "reading" / "page-group-and-fine-numbers.pdf");
  for (const fs::path& source : files) {
    SCOPED_TRACE(source.filename().string());
    if (!fs::exists(source)) {
      ADD_FAILURE() << "missing from the corpus";
      continue;
    }
    TScratchDir dir;
    TDocumentList list;
    list.Add(source.string());
    TSandrel engine;
    const fs::path out = dir / "out.pdf";
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    const auto before = RenderPages(source, dir / "a" / "p");
    const auto after = RenderPages(out, dir / "b" / "p");
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(DifferingBytes(before[i], after[i]), 0u) << "page " << i + 1;
  }
}
