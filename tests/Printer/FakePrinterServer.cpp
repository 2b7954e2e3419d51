/*
 * Plays the print call of the in-memory server: it logs the call, uses up planned failures, then
 * may write the output file and send start and end events through PlayEvent to the advised target
 * before it returns the job's number.
 */
#include "Printer/FakePrinterServer.h"

#include <fstream>

TServerValue TFakeObject::Invoke(int index, const std::vector<TServerValue>& args) {
  if (name_ == "printer" && index == 7) return int32_t(0);
  if (name_ == "printer" && index == 28) {
    if (s_->Kind == -100) throw EPrinterServerError("query failed");
    return int32_t(s_->Kind);
  }
  if (name_ == "sub" || name_ == "setting") {
    s_->Log.push_back(name_ + "." + std::to_string(index) + "()");
    return int32_t(0);
  }
  if (name_ == "job" && index == 7) {
    s_->Log.push_back("print");
    if (s_->OnPrint) s_->OnPrint();
    // With PrintFailures = 2 the first two prints throw before they take a job number, and the
    // third goes on.
    if (s_->PrintFailures > 0) {
      --s_->PrintFailures;
      throw EPrinterServerError("print failed");
    }
    const int32_t id = s_->NextJob++;
    if (s_->SendInit) {
      auto info = std::make_shared<TFakeObject>(s_, "info");
      PlayEvent(*s_, 1, {{id, info}, {0, info}});
    }
    if (!s_->WriteOutput.empty())
      std::ofstream(std::get<std::string>(args.at(1)), std::ios::binary) << s_->WriteOutput;
    if (s_->SendEnd) PlayEvent(*s_, 5, {{id, nullptr}, {s_->EndCode, nullptr}});
    return id;
  }
  throw EPrinterServerError("no operation");
}

int32_t PlayEvent(TFakeState& state, int32_t dispId, std::vector<TEventArg> args, uint32_t* hr) {
  TDispParams params;
  // Arguments are stored last first, as in COM's DISPPARAMS: {id, code} arrives as {code, id}.
  params.Args.assign(args.rbegin(), args.rend());
  int32_t value = 12345;
  // With no target advised the result is 1 and value stays 12345.
  const uint32_t result = state.Target ? state.Target->Invoke(dispId, DISPATCH_METHOD_, params, &value) : 1;
  if (hr) *hr = result;
  return value;
}
