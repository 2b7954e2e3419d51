// The event sink of one server version: connects to a monitor object's connection point and turns
// the job events (dispatch ids 1 to 5) into calls of its handlers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "printer/PrinterServer.h"

class TBriscoPrinterEventsSink : public IEventTarget {
 public:
  using TJobInfoEvent = std::function<int32_t(TBriscoPrinterEventsSink& sender, int32_t uID,
                                              std::shared_ptr<IServerObject> jobInfo)>;
  using TStartEvent = std::function<int32_t(TBriscoPrinterEventsSink& sender, int32_t uID)>;
  using TPageStartEvent = std::function<int32_t(TBriscoPrinterEventsSink& sender, int32_t uID, int32_t page)>;
  using TEndEvent = std::function<int32_t(TBriscoPrinterEventsSink& sender, int32_t uID, int32_t errCode)>;

  // version: a position in vendrel::kServerVersions.
  explicit TBriscoPrinterEventsSink(int version);
  ~TBriscoPrinterEventsSink() override;
  TBriscoPrinterEventsSink(const TBriscoPrinterEventsSink&) = delete;
  TBriscoPrinterEventsSink& operator=(const TBriscoPrinterEventsSink&) = delete;

  // Advises the sink on the source (connecting twice advises once). Raises "Unable to connect %s.\r%s"
  // with the sink's name and the reason when the source refuses.
  void Connect(std::shared_ptr<IServerObject> source);
  // Never fails.
  void Disconnect();
  bool Connected() const { return source_ != nullptr; }

  HRESULT_T Invoke(int32_t dispId, uint16_t flags, const TDispParams& params, int32_t* result,
                   std::string* errorText = nullptr) override;

  const std::string& SinkIID() const { return sinkIid_; }
  // The class name of this version's sink, used in its error texts.
  const std::string& ClassName() const { return className_; }
  std::string Name;

  TJobInfoEvent OnPrinterInit, OnPrinterUpdate;
  TStartEvent OnPrinterStart;
  TPageStartEvent OnPageStart;
  TEndEvent OnPrinterEnd;

 private:
  std::string sinkIid_, className_;
  std::shared_ptr<IServerObject> source_;
  uint32_t cookie_ = 0;
};
