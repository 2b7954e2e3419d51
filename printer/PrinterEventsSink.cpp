/*
 * Receives the job events of one server version and passes each to the handler set for it. Connect
 * registers the object with a source and keeps that source and its cookie; Invoke then takes the
 * events, checks and reorders their arguments and hands back the handler's value; Disconnect,
 * which the destructor also runs, undoes the registration. An event whose handler is not set
 * succeeds with the value 0.
 */
#include "printer/PrinterEventsSink.h"

#include "Common/TextFormat.h"
#include "printer/Protocol.h"

namespace {

// Same order as vendrel::kServerVersions, because one position indexes both.
const char* const kSinkClassNames[] = {
    "TBriscoPrinterIPrinterMonitorEvents",     "TBriscoPrinterIPrinter61MonitorEvents",
    "TBriscoPrinterIPrinter62MonitorEvents",   "TBriscoPrinterIPrinter629MonitorEvents",
    "TBriscoPrinterIPrinter6216MonitorEvents", "TBriscoPrinterIPrinter63MonitorEvents",
    "TBriscoPrinterIPrinter6321MonitorEvents", "TBriscoPrinterIPrinter6323MonitorEvents",
    "TBriscoPrinterIPrinter70MonitorEvents",   "TBriscoPrinterIPrinter701MonitorEvents",
    "TBriscoPrinterIPrinter702MonitorEvents",  "TBriscoPrinterIPrinter703MonitorEvents",
};

}  // namespace

// at() throws for a position outside the table, and sinkIid_ is declared before className_ and so
// initialised first; the unchecked index into kSinkClassNames is therefore reached only with 0 to
// 11.
TBriscoPrinterEventsSink::TBriscoPrinterEventsSink(int version)
    : sinkIid_(vendrel::kServerVersions.at(version).EventsIid), className_(kSinkClassNames[version]) {}

// The source was given a plain pointer to this object, so the registration has to end before the
// object does.
TBriscoPrinterEventsSink::~TBriscoPrinterEventsSink() {
  Disconnect();
}

void TBriscoPrinterEventsSink::Connect(std::shared_ptr<IServerObject> source) {
  KV_ASSERT(source != nullptr);
  // cookie_ and source_ hold a single registration, so an earlier one is given up before they are
  // overwritten.
  Disconnect();
  try {
    cookie_ = source->Advise(sinkIid_, this);
  } catch (const std::exception& e) {
    throw EPrinterServerError(FormatMessageText("Unable to connect %s.\r%s", {Name, e.what()}));
  }
  // Set only after Advise has returned: a refused connection leaves Connected() false and
  // Disconnect with nothing to undo.
  source_ = std::move(source);
}

void TBriscoPrinterEventsSink::Disconnect() {
  if (!source_) return;
  // An exception must not escape, as the destructor comes through here; the source is let go even
  // when Unadvise fails.
  try {
    source_->Unadvise(cookie_);
  } catch (...) {
  }
  source_.reset();
}

HRESULT_T TBriscoPrinterEventsSink::Invoke(int32_t dispId, uint16_t flags, const TDispParams& params,
                                           int32_t* result, std::string* errorText) {
  // No exception leaves here: the server gets a failure code instead.
  if (!(flags & DISPATCH_METHOD_)) {
    if (errorText) *errorText = FormatMessageText("%s only supports sinking of method calls!", {className_});
    return E_UNEXPECTED_;
  }
  if (dispId < vendrel::evInit || dispId > vendrel::evEnd) return DISP_E_MEMBERNOTFOUND_;
  const size_t count = params.Args.size();
  // map[k]: where parameter k sits in Args (positional arguments come last first).
  std::vector<size_t> map(count);
  // Positional arguments {page, uID} give map {1, 0}, so arg(0) reads Args[1], the uID.
  for (size_t i = 0; i < count; ++i)
    map[i] = count - 1 - i;
  // Named arguments sit at the front of Args, entry j belonging to parameter NamedArgs[j]. A
  // position outside 0 to count - 1 is refused, since it would write past the end of map.
  for (size_t j = 0; j < params.NamedArgs.size() && j < count; ++j) {
    const int32_t position = params.NamedArgs[j];
    if (position < 0 || static_cast<size_t>(position) >= count) return DISP_E_BADPARAMCOUNT_;
    map[position] = j;
  }
  // evStart carries just the uID, the other events two arguments. arg() does not check its index,
  // so this test has to precede the switch.
  const size_t needed = dispId == vendrel::evStart ? 1 : 2;
  if (count < needed) return DISP_E_BADPARAMCOUNT_;
  auto arg = [&](size_t k) -> const TEventArg& { return params.Args[map[k]]; };
  int32_t value = 0;
  try {
    switch (dispId) {
      case vendrel::evInit:
        if (OnPrinterInit) value = OnPrinterInit(*this, arg(0).Int, arg(1).Object);
        break;
      case vendrel::evUpdate:
        if (OnPrinterUpdate) value = OnPrinterUpdate(*this, arg(0).Int, arg(1).Object);
        break;
      case vendrel::evStart:
        if (OnPrinterStart) value = OnPrinterStart(*this, arg(0).Int);
        break;
      case vendrel::evPageStart:
        if (OnPageStart) value = OnPageStart(*this, arg(0).Int, arg(1).Int);
        break;
      case vendrel::evEnd:
        if (OnPrinterEnd) value = OnPrinterEnd(*this, arg(0).Int, arg(1).Int);
        break;
    }
  } catch (const std::exception& e) {
    if (errorText) *errorText = e.what();
    return E_UNEXPECTED_;
  } catch (...) {
    return E_UNEXPECTED_;
  }
  // Not reached when a handler throws, so a failure leaves *result untouched.
  if (result) *result = value;
  return S_OK_;
}
