// The root of the classes that raise events, and the event types themselves.
//
// Events are std::function members whose first argument is the sender; an unassigned event is
// simply not raised.
#pragma once

#include <functional>
#include <string>

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
using TTextEvent = std::function<void(TObject* sender, const std::string& text)>;

// Raises an event when it is assigned.
template <class Event, class... Args>
void RaiseEvent(const Event& event, Args&&... args) {
  if (event) event(std::forward<Args>(args)...);
}
