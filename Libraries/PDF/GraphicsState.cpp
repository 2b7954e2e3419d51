/*
 * Sets up the initial graphics state and keeps its stack of saved states. The constructor creates
 * the default gray spaces first, then takes the current spaces and colours from them. Ownership of
 * a saved state moves in with PushState and out with PopState.
 */
#include "Libraries/PDF/GraphicsState.h"

TPsGraphicStateBase::TPsGraphicStateBase()
    : defaultFillColorSpace_(CreateColorSpaceOfType(cstDeviceGray)),
      defaultStrokeColorSpace_(CreateColorSpaceOfType(cstDeviceGray)),
      fillColorSpace_(defaultFillColorSpace_.get()),
      strokeColorSpace_(defaultStrokeColorSpace_.get()),
      fillColor_(defaultFillColorSpace_->GetDefaultColor()),
      strokeColor_(defaultStrokeColorSpace_->GetDefaultColor()) {}

TPsGraphicStateBase::~TPsGraphicStateBase() = default;

void TPsGraphicStateBase::PushState(std::unique_ptr<TPsGraphicStateBase> state) {
  if (state) graphicStack_.push_back(std::move(state));
}

std::unique_ptr<TPsGraphicStateBase> TPsGraphicStateBase::PopState() {
  if (graphicStack_.empty()) return nullptr;
  std::unique_ptr<TPsGraphicStateBase> state = std::move(graphicStack_.back());
  graphicStack_.pop_back();
  return state;
}
