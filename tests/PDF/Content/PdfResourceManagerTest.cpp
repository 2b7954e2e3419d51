// The rendering resource cache beyond colour spaces: its typed lists and their numbering, import maps,
// inline images and the image resource stream, all emptied by Clear; its lock after a failed build;
// and the graphics-state record an interpreter keeps beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "Libraries/PDF/Content/PdfResourceManager.h"
#include "Libraries/PDF/GraphicsState.h"
#include "PDF/Content/PsColorSpaceTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Drives the rendering cache and the graphics-state record through their public calls, with fresh
// objects in each test. In the cache tests, resources enter through AddColorSpaceResource or
// AddResource, which draw their numbers from one shared counter, and Clear empties the lists and
// restarts that counter. Inline images and the image stream sit beside the lists under the same
// Clear. The graphics-state tests cover which objects a state borrows, copies or owns, and the
// order in which saved states come back.
TEST(PdfResourceManager, TypedListsImportsAndInlineImagesGoWithClear) {
  TScratchDir dir;
  const std::filesystem::path resFile = dir / "images.res";
  TPdfResourceManager cache;
  EXPECT_EQ(cache.CurrentResourceID(), 1);
  EXPECT_EQ(cache.DefaultHalftone(), "SimpleDot");
  // Holds the addresses of the lists, not their contents, so comparing again after Clear shows
  // that the same list objects stay in the same order and are emptied in place. The image list is
  // not among them and is checked on its own further down.
  const std::vector<const TPdfResourceObjectList*> order = {&cache.ColorSpaceResources(),
                                                            &cache.PatternResources(),
                                                            &cache.ShadingResources(),
                                                            &cache.SoftmaskResources(),
                                                            &cache.ExtendedGraphicStateResources(),
                                                            &cache.FunctionResources(),
                                                            &cache.AnnotationResources(),
                                                            &cache.OtherResources()};
  const auto listed = [&] {
    return std::vector<const TPdfResourceObjectList*>(cache.ResourceList().begin(),
                                                      cache.ResourceList().end());
  };
  EXPECT_EQ(listed(), order);

  // A producer's resources share the numbering with the colour spaces; indirect ones are found again
  // by object and generation number.
  auto direct = ParsePdfObject("[/CalGray << >>]");
  int32_t id = 0;
  cache.AddColorSpaceResource(direct.get(), id);
  EXPECT_EQ(id, 1);
  TOneObjectResolver resolver(ParsePdfObject("<< /PatternType 1 >>"));
  // The numbers 30 and 2 are the key for the lookup below. The resource keeps the reference
  // itself, not the dictionary it resolves to, hence otReference.
  TPdfReference pattern(30, 2, &resolver);
  TPdfResourceObject* added =
      cache.AddResource(cache.PatternResources(), std::make_unique<TPdfResourceObject>(prtPattern), &pattern);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->ResourceID(), 2);
  EXPECT_EQ(cache.PatternResources().GetResourceObject(30, 2), added);
  EXPECT_EQ(added->PdfObject()->ObjectType(), otReference);
  auto shading = ParsePdfObject("<< /ShadingType 2 >>");
  EXPECT_EQ(cache
                .AddResource(cache.ShadingResources(), std::make_unique<TPdfResourceObject>(prtShading),
                             shading.get())
                ->ResourceID(),
            3);
  // Added straight to the list, this resource draws no number: four resources are held by now, yet
  // ResourceCount stays at 3.
  cache.ExtendedGraphicStateResources().AddNewResource(
      std::make_unique<TPdfResourceObject>(prtExtendedGraphicState));
  EXPECT_EQ(cache.ResourceCount(), 3);
  cache.ImportedColorSpaces().push_back({7, 1});
  cache.ImportedShadings().push_back({8, 2});

  // Two keys in one bucket, then one of them replaced.
  auto image = [](int32_t number) {
    // The number only marks which image a lookup returned; it plays no part in the key.
    auto made = std::make_unique<TPdfInlineImageResource>();
    made->ResourceID = number;
    made->PdfImageStream = std::make_unique<TPdfStream>();
    made->Bitmap = std::make_unique<TBitmap32>(2, 2);
    return made;
  };
  // The cast must come before the shift, since shifting a 32-bit int by 32 is undefined. The low
  // halves of the two keys are 5 and 1029, which both leave 5 modulo 1024.
  const int64_t key = (int64_t(12) << 32) | 5;
  cache.AddInlineImageResource(key, image(1));
  cache.AddInlineImageResource(key + 1024, image(2));
  cache.AddInlineImageResource(key, image(3));
  // Three additions leave two entries, because image 3 took the place of image 1 under the same
  // key.
  EXPECT_EQ(cache.InlineImageCount(), 2u);
  ASSERT_NE(cache.InlineImageResource(key), nullptr);
  EXPECT_EQ(cache.InlineImageResource(key)->ResourceID, 3);
  EXPECT_EQ(cache.InlineImageResource(key + 1024)->ResourceID, 2);
  // A negative key must simply miss. In C++ the remainder of a negative number is not positive, so
  // it cannot serve directly as a bucket index.
  EXPECT_EQ(cache.InlineImageResource(-key), nullptr);

  cache.SetImageResStream(std::make_unique<TFileStream>(resFile, TFileMode::CreateNew));
  cache.ImageResStream()->Write("data", 4);
  // Without this check, the later one that the file is gone would also pass if it had never been
  // created.
  ASSERT_TRUE(std::filesystem::exists(resFile));

  cache.Clear();
  EXPECT_EQ(listed(), order);
  for (const TPdfResourceObjectList* list : order)
    EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(cache.ShadingResources().Count(), 0);
  EXPECT_EQ(cache.ImageResources().Count(), 0);
  EXPECT_TRUE(cache.ImportedColorSpaces().empty());
  EXPECT_TRUE(cache.ImportedShadings().empty());
  EXPECT_EQ(cache.InlineImageCount(), 0u);
  EXPECT_EQ(cache.InlineImageResource(key), nullptr);
  EXPECT_EQ(cache.ImageResStream(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(resFile));
  EXPECT_EQ(cache.ResourceCount(), 0);
  // The lookup by object and generation number has to be emptied with the list, or it would still
  // lead to the removed resource.
  EXPECT_EQ(cache.PatternResources().GetResourceObject(30, 2), nullptr);
  EXPECT_EQ(cache.AddResource(cache.OtherResources(), std::make_unique<TPdfResourceObject>(), shading.get())
                ->ResourceID(),
            1);

  // A file that is gone already is no error; the cache's destructor deletes its file too.
  {
    TPdfResourceManager other;
    other.SetImageResStream(std::make_unique<TFileStream>(resFile, TFileMode::CreateNew));
    std::filesystem::remove(resFile);
    EXPECT_NO_THROW(other.Clear());
    other.SetImageResStream(std::make_unique<TFileStream>(resFile, TFileMode::CreateNew));
    // A memory stream has no file to delete.
    other.SetImageResStream(std::make_unique<TMemoryStream>());
    // Setting a new stream deletes the file of the one before it: neither Clear nor the destructor
    // has run since that file was created.
    EXPECT_FALSE(std::filesystem::exists(resFile));
    other.SetImageResStream(std::make_unique<TFileStream>(resFile, TFileMode::CreateNew));
  }
  EXPECT_FALSE(std::filesystem::exists(resFile));
}

TEST(PdfResourceManager, FailedBuildLeavesTheLockFree) {
  TPdfResourceManager cache;
  // An Indexed array needs four elements; this one lacks the highest index and the lookup table,
  // so the build fails partway.
  auto bad = ParsePdfObject("[/Indexed /DeviceRGB]");
  int32_t id = 0;
  EXPECT_ANY_THROW(cache.AddColorSpaceResource(bad.get(), id));
  EXPECT_EQ(cache.ColorSpaceResources().Count(), 0);
  // Another thread would wait for ever on a lock the failed call kept.
  auto other = std::async(std::launch::async, [&] {
    auto gray = ParsePdfObject("[/CalGray << >>]");
    int32_t otherId = 0;
    cache.AddColorSpaceResource(gray.get(), otherId);
    return otherId;
  });
  // The timed wait comes before get, which would block without limit. The task needs a thread of
  // its own, because a lock that allows re-entry would let the same thread through and hide the
  // problem.
  ASSERT_EQ(other.wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready);
  // Number 1 shows that the failed build used up no number.
  EXPECT_EQ(other.get(), 1);
}

TEST(PsGraphicStateBase, ColoursGoThroughTheCurrentSpace) {
  // Declared outside the block so that it outlives the state, which keeps only a pointer to it.
  std::unique_ptr<TPsCustomColorSpace> rgb = CreateColorSpaceOfType(cstDeviceRgb);
  const uint8_t operands[] = {10, 20, 30};
  {
    TPsGraphicStateBase state;
    EXPECT_EQ(state.FillColorSpace()->ColorSpaceType(), cstDeviceGray);
    EXPECT_EQ(state.StrokeColorSpace()->ColorSpaceType(), cstDeviceGray);
    EXPECT_NE(state.FillColorSpace(), state.StrokeColorSpace());
    // The gray space reads one component of the three operands, the RGB space all three.
    state.SetFillColor(operands);
    EXPECT_EQ(state.FillColor(), (TPsColor{10, 0, 0, 0, 0, 0, 0, 0}));
    state.SetStrokeColorSpace(rgb.get());
    state.SetStrokeColor(operands);
    EXPECT_EQ(state.StrokeColor(), (TPsColor{10, 20, 30, 0, 0, 0, 0, 0}));
    // Null selects the state's own gray space again, so the getter never hands out null here.
    state.SetStrokeColorSpace(nullptr);
    EXPECT_EQ(state.StrokeColorSpace()->ColorSpaceType(), cstDeviceGray);
    // The state is destroyed while still pointing at the RGB space. If it deleted that space, the
    // check after the block would read freed memory.
    state.SetFillColorSpace(rgb.get());
  }
  // The state left the borrowed space alone.
  EXPECT_EQ(rgb->GetColor(operands)[2], 30);
}

TEST(PsGraphicStateBase, ScalingDashAndSavedStates) {
  TPsGraphicStateBase state;
  EXPECT_EQ(state.CTM(), (TCTM{1, 0, 0, 1, 0, 0}));
  EXPECT_DOUBLE_EQ(state.HorizScaling(), 1.0);
  // The setter takes a percentage and the getter returns a factor, so 50 reads back as 0.5.
  state.SetHorizScaling(50);
  EXPECT_DOUBLE_EQ(state.HorizScaling(), 0.5);
  std::vector<float> dash = {3, 1};
  state.SetLineDash(dash, 2);
  // Changing the caller's vector afterwards shows that the state took a copy of the pattern.
  dash[0] = 9;
  EXPECT_EQ(state.LineDash().Pattern, (std::vector<float>{3, 1}));
  EXPECT_FLOAT_EQ(state.LineDash().Phase, 2);
  state.SetConstantAlphaFill(0.25);
  EXPECT_DOUBLE_EQ(state.FillOpacity(), 0.25);

  auto saved = std::make_unique<TPsGraphicStateBase>();
  saved->SetLineWidth(4);
  saved->PushState(std::make_unique<TPsGraphicStateBase>());  // nested stacks go with their owner
  state.PushState(std::move(saved));
  state.PushState(std::make_unique<TPsGraphicStateBase>());
  // The state nested inside the saved one is not counted: two were pushed here, so the count is 2.
  EXPECT_EQ(state.SavedStateCount(), 2u);
  // The last state pushed comes back first, with the default width 1, then the one set to 4. An
  // empty stack gives null, so callers must check before using the result.
  EXPECT_DOUBLE_EQ(state.PopState()->LineWidth(), 1);
  EXPECT_DOUBLE_EQ(state.PopState()->LineWidth(), 4);
  EXPECT_EQ(state.PopState(), nullptr);
  state.PushState(std::make_unique<TPsGraphicStateBase>());  // freed with the state
}

}  // namespace
