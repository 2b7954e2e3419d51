// The progress hub: status texts, percentages, error texts and the cooperative cancel flag of every
// long operation of the PDF library.
//
// Objects of the library each hold a std::shared_ptr<IPdfProgress>; the owner of a document hands them
// a shared hub whose events the application connected. The hub may be cancelled from another thread
// (SetAbortFlag) while the worker polls GetAborted; its state is atomic or locked, and events are
// called on the thread that raises them, without the hub's lock held, so a handler may call back into
// the hub or wait for another thread that does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/Object.h"

// Sender; the status text (an empty text ends a status display).
using TStatusEvent = std::function<void(TObject* sender, const std::string& text)>;
// Sender; the percentage; abort is the cancel flag, which the handler may set.
using TProgressEvent = std::function<void(TObject* sender, int32_t percent, bool& abort)>;
// Sender; aborted, which the handler sets to cancel.
using TCheckAbortEvent = std::function<void(TObject* sender, bool& aborted)>;

class IPdfProgress {
 public:
  virtual ~IPdfProgress() = default;

  virtual void RaiseStatusDetailEvent(const std::string& text) = 0;
  // Shows text as the detail status and remembers it, with the caller's detail percentage, so that
  // RaiseStatusDetailEventRestoreMessage can give the caller's status back.
  virtual void RaiseStatusDetailEventSaveMessage(const std::string& text) = 0;
  virtual void RaiseStatusDetailEventRestoreMessage() = 0;
  virtual void RaiseStatusTotalEvent(const std::string& text) = 0;
  virtual void RaiseForcedStatusDetailEvent(const std::string& text) = 0;
  virtual void RaiseForcedStatusTotalEvent(const std::string& text) = 0;
  // Report a percentage; a value that does not rise above the last one is swallowed, except 0.
  // Return false when the operation is to be cancelled.
  virtual bool RaiseProgressTotalEvent(int32_t percent) = 0;
  virtual bool RaiseProgressDetailEvent(int32_t percent) = 0;
  virtual void RaiseErrorEvent(const std::string& text) = 0;

  virtual bool GetAborted() = 0;
  virtual void ResetAbortFlag() = 0;
  virtual void SetAbortFlag() = 0;
  virtual bool CheckAbort() = 0;
  virtual void ShowProgress(bool showProgress) = 0;
  virtual bool GetIsShowProgress() = 0;

  virtual void SetOnCheckAbort(TCheckAbortEvent handler) = 0;
  virtual void SetOnStatusDetail(TStatusEvent handler) = 0;
  virtual void SetOnStatusTotal(TStatusEvent handler) = 0;
  virtual void SetOnForcedStatusDetail(TStatusEvent handler) = 0;
  virtual void SetOnForcedStatusTotal(TStatusEvent handler) = 0;
  virtual void SetOnProgressDetail(TProgressEvent handler) = 0;
  virtual void SetOnProgressTotal(TProgressEvent handler) = 0;
  virtual void SetOnHideProgress(TProgressEvent handler) = 0;
  virtual void SetOnError(TStatusEvent handler) = 0;

  virtual TCheckAbortEvent GetOnCheckAbort() = 0;
  virtual TStatusEvent GetOnStatusDetail() = 0;
  virtual TStatusEvent GetOnStatusTotal() = 0;
  virtual TStatusEvent GetOnForcedStatusDetail() = 0;
  virtual TStatusEvent GetOnForcedStatusTotal() = 0;
  virtual TProgressEvent GetOnProgressDetail() = 0;
  virtual TProgressEvent GetOnProgressTotal() = 0;
  virtual TProgressEvent GetOnHideProgress() = 0;
  virtual TStatusEvent GetOnError() = 0;

  virtual void DisconnectProgressEvents() = 0;
  // Copy this hub's nine events into savedProgress, or take them back from it.
  virtual void SaveEvents(IPdfProgress& savedProgress) = 0;
  virtual void RestoreEvents(IPdfProgress& savedProgress) = 0;
};

// Whether the progress sink (when there is one) reports a cancel.
inline bool ProgressAborted(const std::shared_ptr<IPdfProgress>& progress) {
  return progress && progress->GetAborted();
}

class TPdfProgressObject : public TObject, public IPdfProgress {
 public:
  TPdfProgressObject() = default;
  ~TPdfProgressObject() override;
  TPdfProgressObject(const TPdfProgressObject&) = delete;
  TPdfProgressObject& operator=(const TPdfProgressObject&) = delete;

  void RaiseStatusDetailEvent(const std::string& text) override;
  void RaiseStatusDetailEventSaveMessage(const std::string& text) override;
  void RaiseStatusDetailEventRestoreMessage() override;
  void RaiseStatusTotalEvent(const std::string& text) override;
  void RaiseForcedStatusDetailEvent(const std::string& text) override;
  void RaiseForcedStatusTotalEvent(const std::string& text) override;
  bool RaiseProgressTotalEvent(int32_t percent) override;
  bool RaiseProgressDetailEvent(int32_t percent) override;
  void RaiseErrorEvent(const std::string& text) override;

  bool GetAborted() override;
  void ResetAbortFlag() override;
  void SetAbortFlag() override;
  bool CheckAbort() override;
  void ShowProgress(bool showProgress) override;
  bool GetIsShowProgress() override;

  void SetOnCheckAbort(TCheckAbortEvent handler) override;
  void SetOnStatusDetail(TStatusEvent handler) override;
  void SetOnStatusTotal(TStatusEvent handler) override;
  void SetOnForcedStatusDetail(TStatusEvent handler) override;
  void SetOnForcedStatusTotal(TStatusEvent handler) override;
  void SetOnProgressDetail(TProgressEvent handler) override;
  void SetOnProgressTotal(TProgressEvent handler) override;
  void SetOnHideProgress(TProgressEvent handler) override;
  void SetOnError(TStatusEvent handler) override;

  TCheckAbortEvent GetOnCheckAbort() override;
  TStatusEvent GetOnStatusDetail() override;
  TStatusEvent GetOnStatusTotal() override;
  TStatusEvent GetOnForcedStatusDetail() override;
  TStatusEvent GetOnForcedStatusTotal() override;
  TProgressEvent GetOnProgressDetail() override;
  TProgressEvent GetOnProgressTotal() override;
  TProgressEvent GetOnHideProgress() override;
  TStatusEvent GetOnError() override;

  void DisconnectProgressEvents() override;
  void SaveEvents(IPdfProgress& savedProgress) override;
  void RestoreEvents(IPdfProgress& savedProgress) override;

  // The text of the last RaiseErrorEvent.
  std::string LastError();

 private:
  struct TSavedMessage {
    std::string Text;
    int32_t DetailPercent;
  };

  // Reads an event under the lock; events are called on the copy, without the lock.
  template <class Event>
  Event Load(const Event& event) {
    std::lock_guard lock(mutex_);
    return event;
  }
  template <class Event>
  void Store(Event& event, Event handler) {
    std::lock_guard lock(mutex_);
    event = std::move(handler);
  }
  // Calls a progress handler with the cancel flag; a handler can set the flag but never clear a
  // cancel that another thread asked for meanwhile.
  void CallProgress(const TProgressEvent& handler, int32_t percent);
  // Passes percent on when it is 0 or rises above lastPos.
  bool RaiseRising(const TProgressEvent& handler, std::atomic<int32_t>& lastPos, int32_t percent);
  void ClearMessages();

  std::recursive_mutex mutex_;
  std::vector<TSavedMessage> previousMessages_;
  std::atomic<bool> aborted_{false};
  std::atomic<int32_t> lastProgressTotalPos_{0};
  std::atomic<int32_t> lastProgressDetailPos_{0};
  std::string lastError_;
  std::atomic<bool> showDetailProgress_{true};
  TCheckAbortEvent onCheckAbort_;
  TStatusEvent onStatusTotal_;
  TStatusEvent onStatusDetail_;
  TStatusEvent onForcedStatusTotal_;
  TStatusEvent onForcedStatusDetail_;
  TProgressEvent onProgressTotal_;
  TProgressEvent onProgressDetail_;
  TProgressEvent onHideProgress_;
  TStatusEvent onError_;
};

// Part of total as a whole percentage: 0 when total is 0, otherwise rounded to the nearest whole number
// (halves to the even one) and clamped to 0..100.
int32_t CalcPercent(int32_t total, int32_t part);
