// The window program registers the picture formats at its start (WindowMain.cpp); its tests have them
// registered before any case runs.
#include <gtest/gtest.h>

#include "Libraries/Codec/RasterFormats/Registration.h"

namespace {

class TPictureFormats : public ::testing::Environment {
 public:
  void SetUp() override { RegisterRasterFormats(); }
};

const ::testing::Environment* const kPictureFormats =
    ::testing::AddGlobalTestEnvironment(new TPictureFormats);

}  // namespace
