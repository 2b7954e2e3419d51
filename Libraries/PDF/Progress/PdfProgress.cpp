/*
 * Passes status texts, percentages and errors from running work to the application's handlers and
 * brings back its wish to stop. Percentages go through a filter that lets through only rising
 * values and 0, and the handler's answer is merged into one abort flag, which stays set until it
 * is reset. Detail status texts can be nested: saving pushes a text, restoring pops it and shows
 * the outer text and its percentage again, so the two calls have to be paired. Detail output can
 * be hidden as a whole, while total progress and errors are still raised.
 */
#include "Libraries/PDF/Progress/PdfProgress.h"

#include <algorithm>
#include <cmath>

TPdfProgressObject::~TPdfProgressObject() {
  DisconnectProgressEvents();
}

// Status texts

void TPdfProgressObject::ClearMessages() {
  std::lock_guard lock(mutex_);
  previousMessages_.clear();
}

// A plain detail text ends any nesting: the saved texts are dropped even when detail progress is
// hidden, and a restore after it finds no outer text to show.
void TPdfProgressObject::RaiseStatusDetailEvent(const std::string& text) {
  ClearMessages();
  if (showDetailProgress_) RaiseEvent(Load(onStatusDetail_), this, text);
}

void TPdfProgressObject::RaiseForcedStatusDetailEvent(const std::string& text) {
  ClearMessages();
  if (showDetailProgress_) RaiseEvent(Load(onForcedStatusDetail_), this, text);
}

void TPdfProgressObject::RaiseStatusTotalEvent(const std::string& text) {
  RaiseEvent(Load(onStatusTotal_), this, text);
}

void TPdfProgressObject::RaiseForcedStatusTotalEvent(const std::string& text) {
  RaiseEvent(Load(onForcedStatusTotal_), this, text);
}

// The current percentage is stored with the text that was on top, not with the new one. Saving
// "A", reaching 40 and saving "B" leaves A with 40 and B with 0. The last position itself stays at
// 40, so the inner step has to report 0 before lower percentages get through.
void TPdfProgressObject::RaiseStatusDetailEventSaveMessage(const std::string& text) {
  if (showDetailProgress_) RaiseEvent(Load(onStatusDetail_), this, text);
  std::lock_guard lock(mutex_);
  if (!previousMessages_.empty()) previousMessages_.back().DetailPercent = lastProgressDetailPos_;
  previousMessages_.push_back(TSavedMessage{text, 0});
}

// With A at 40 below B, this removes B, sets the last position back to 40 and raises "A" and 40.
// With one saved text or none there is no outer text: an empty text is raised and the last
// position stays as it is. The bookkeeping is done even when detail progress is hidden.
void TPdfProgressObject::RaiseStatusDetailEventRestoreMessage() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (previousMessages_.size() >= 2) {
      const TSavedMessage& outer = previousMessages_[previousMessages_.size() - 2];
      text = outer.Text;
      lastProgressDetailPos_ = outer.DetailPercent;
    }
    // The outermost restore removes its message too, so that no stale text comes back later.
    if (!previousMessages_.empty()) previousMessages_.pop_back();
  }
  if (!showDetailProgress_) return;
  RaiseEvent(Load(onStatusDetail_), this, text);
  // Called directly, because the rising filter would drop a percentage equal to the last position
  // just restored.
  if (const TProgressEvent handler = Load(onProgressDetail_)) CallProgress(handler, lastProgressDetailPos_);
}

// Percentages

void TPdfProgressObject::CallProgress(const TProgressEvent& handler, int32_t percent) {
  // The handler sees the current flag and may set it, but an answer of false does not clear it: an
  // abort requested elsewhere in the meantime is kept.
  bool abort = aborted_;
  handler(this, percent, abort);
  if (abort) aborted_ = true;
}

// Starting from 0, the reports 10, 10, 5, 20, 0 reach the handler as 10, 20, 0; the 0 lets a new
// step begin. The last position moves only after the handler has returned, and not at all without
// a handler. The result tells the caller whether to go on.
bool TPdfProgressObject::RaiseRising(const TProgressEvent& handler, std::atomic<int32_t>& lastPos,
                                     int32_t percent) {
  if ((percent == 0 || percent > lastPos) && handler) {
    CallProgress(handler, percent);
    lastPos = percent;
  }
  return !aborted_;
}

bool TPdfProgressObject::RaiseProgressTotalEvent(int32_t percent) {
  // Once aborted, no further percentage is raised; the caller just gets false.
  if (aborted_) return false;
  return RaiseRising(Load(onProgressTotal_), lastProgressTotalPos_, percent);
}

bool TPdfProgressObject::RaiseProgressDetailEvent(int32_t percent) {
  if (aborted_) return false;
  if (showDetailProgress_) return RaiseRising(Load(onProgressDetail_), lastProgressDetailPos_, percent);
  // Hidden detail progress goes elsewhere, unfiltered and without moving the last position.
  if (const TProgressEvent handler = Load(onHideProgress_)) CallProgress(handler, percent);
  return !aborted_;
}

// Errors

void TPdfProgressObject::RaiseErrorEvent(const std::string& text) {
  {
    // Stored before the event, so a handler that asks for LastError gets this text; the lock is
    // released first because LastError takes it too.
    std::lock_guard lock(mutex_);
    lastError_ = text;
  }
  RaiseEvent(Load(onError_), this, text);
}

std::string TPdfProgressObject::LastError() {
  std::lock_guard lock(mutex_);
  return lastError_;
}

// Cancellation

bool TPdfProgressObject::GetAborted() {
  if (aborted_) return true;
  if (const TCheckAbortEvent handler = Load(onCheckAbort_)) {
    bool aborted = false;
    handler(this, aborted);
    // Only a true answer is stored, so a later false from the handler cannot take an abort back.
    if (aborted) aborted_ = true;
  }
  return aborted_;
}

bool TPdfProgressObject::CheckAbort() {
  if (aborted_) return true;
  if (Load(onCheckAbort_)) return GetAborted();
  // Without a check handler, the detail progress handler is polled: it can answer with the flag.
  if (const TProgressEvent handler = Load(onProgressDetail_)) CallProgress(handler, 1);
  return aborted_;
}

void TPdfProgressObject::ResetAbortFlag() {
  // Clears the flag only. The last positions stay, so the next run has to start its percentages
  // with 0.
  aborted_ = false;
}

void TPdfProgressObject::SetAbortFlag() {
  aborted_ = true;
}

void TPdfProgressObject::ShowProgress(bool showProgress) {
  // Governs detail texts and detail percentages; while it is false, the percentages go to the
  // hide-progress handler instead.
  showDetailProgress_ = showProgress;
}

bool TPdfProgressObject::GetIsShowProgress() {
  return showDetailProgress_;
}

// Events

void TPdfProgressObject::SetOnCheckAbort(TCheckAbortEvent handler) {
  Store(onCheckAbort_, std::move(handler));
}
void TPdfProgressObject::SetOnStatusDetail(TStatusEvent handler) {
  Store(onStatusDetail_, std::move(handler));
}
void TPdfProgressObject::SetOnStatusTotal(TStatusEvent handler) {
  Store(onStatusTotal_, std::move(handler));
}
void TPdfProgressObject::SetOnForcedStatusDetail(TStatusEvent handler) {
  Store(onForcedStatusDetail_, std::move(handler));
}
void TPdfProgressObject::SetOnForcedStatusTotal(TStatusEvent handler) {
  Store(onForcedStatusTotal_, std::move(handler));
}
void TPdfProgressObject::SetOnProgressDetail(TProgressEvent handler) {
  Store(onProgressDetail_, std::move(handler));
}
void TPdfProgressObject::SetOnProgressTotal(TProgressEvent handler) {
  Store(onProgressTotal_, std::move(handler));
}
void TPdfProgressObject::SetOnHideProgress(TProgressEvent handler) {
  Store(onHideProgress_, std::move(handler));
}
void TPdfProgressObject::SetOnError(TStatusEvent handler) {
  Store(onError_, std::move(handler));
}

// The getters return by value, so the caller keeps its handler even if another one is set
// afterwards.
TCheckAbortEvent TPdfProgressObject::GetOnCheckAbort() {
  return Load(onCheckAbort_);
}
TStatusEvent TPdfProgressObject::GetOnStatusDetail() {
  return Load(onStatusDetail_);
}
TStatusEvent TPdfProgressObject::GetOnStatusTotal() {
  return Load(onStatusTotal_);
}
TStatusEvent TPdfProgressObject::GetOnForcedStatusDetail() {
  return Load(onForcedStatusDetail_);
}
TStatusEvent TPdfProgressObject::GetOnForcedStatusTotal() {
  return Load(onForcedStatusTotal_);
}
TProgressEvent TPdfProgressObject::GetOnProgressDetail() {
  return Load(onProgressDetail_);
}
TProgressEvent TPdfProgressObject::GetOnProgressTotal() {
  return Load(onProgressTotal_);
}
TProgressEvent TPdfProgressObject::GetOnHideProgress() {
  return Load(onHideProgress_);
}
TStatusEvent TPdfProgressObject::GetOnError() {
  return Load(onError_);
}

void TPdfProgressObject::DisconnectProgressEvents() {
  // Drops the handlers and nothing else: the abort flag, the last error, the positions and the
  // saved texts remain.
  std::lock_guard lock(mutex_);
  onCheckAbort_ = nullptr;
  onStatusDetail_ = nullptr;
  onStatusTotal_ = nullptr;
  onForcedStatusDetail_ = nullptr;
  onForcedStatusTotal_ = nullptr;
  onProgressDetail_ = nullptr;
  onProgressTotal_ = nullptr;
  onHideProgress_ = nullptr;
  onError_ = nullptr;
}

// Copies the nine handlers one by one and leaves them connected here as well; abort flag and
// positions are not part of it.
void TPdfProgressObject::SaveEvents(IPdfProgress& savedProgress) {
  savedProgress.SetOnCheckAbort(GetOnCheckAbort());
  savedProgress.SetOnStatusDetail(GetOnStatusDetail());
  savedProgress.SetOnStatusTotal(GetOnStatusTotal());
  savedProgress.SetOnForcedStatusDetail(GetOnForcedStatusDetail());
  savedProgress.SetOnForcedStatusTotal(GetOnForcedStatusTotal());
  savedProgress.SetOnProgressDetail(GetOnProgressDetail());
  savedProgress.SetOnProgressTotal(GetOnProgressTotal());
  savedProgress.SetOnHideProgress(GetOnHideProgress());
  savedProgress.SetOnError(GetOnError());
}

// Empty handlers are copied too, so a handler set here since the save is removed when the saved
// slot was empty.
void TPdfProgressObject::RestoreEvents(IPdfProgress& savedProgress) {
  SetOnCheckAbort(savedProgress.GetOnCheckAbort());
  SetOnStatusDetail(savedProgress.GetOnStatusDetail());
  SetOnStatusTotal(savedProgress.GetOnStatusTotal());
  SetOnForcedStatusDetail(savedProgress.GetOnForcedStatusDetail());
  SetOnForcedStatusTotal(savedProgress.GetOnForcedStatusTotal());
  SetOnProgressDetail(savedProgress.GetOnProgressDetail());
  SetOnProgressTotal(savedProgress.GetOnProgressTotal());
  SetOnHideProgress(savedProgress.GetOnHideProgress());
  SetOnError(savedProgress.GetOnError());
}

// Rounds part/total to a whole percentage, halves to even: 1 of 8 is 12.5 and gives 12, 3 of 8 is
// 37.5 and gives 38. A total of 0 gives 0 instead of a division by zero.
int32_t CalcPercent(int32_t total, int32_t part) {
  if (total == 0) return 0;
  // Computed in double, since part times 100 could overflow 32 bits.
  const double exact = double(part) / double(total) * 100.0;
  // Halves go to the even number whatever the floating-point rounding mode is.
  double whole = std::floor(exact);
  const double fraction = exact - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  // Limited before the conversion, because a double outside the int32_t range has no defined
  // result. A part beyond the total gives 100, a negative ratio 0.
  return int32_t(std::clamp(whole, 0.0, 100.0));
}
