// Progress of a graphic's decode or encode, as the graphics report it to their callers.
#pragma once

#include <functional>

#include "Common/Object.h"

enum class TProgressStage { psStarting, psRunning, psEnding };

// Stage and percent done. Raising EAbort from it cancels the operation where the graphic allows it.
using TGraphicProgressEvent = std::function<void(TObject* sender, TProgressStage stage, int percent)>;
