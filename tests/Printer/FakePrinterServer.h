// A printer server in memory that records what a client sets, in order, and plays job events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "printer/PrinterServer.h"

struct TFakeState {
  std::set<int> Versions;        // versions whose printer can be created
  std::vector<std::string> Log;  // "job=17", "pdf.112=0", "job.29=-1", "sub=28", "sub.7()", "print"
  int CreateCalls = 0;
  int Kind = 0;           // answer of GetPrintJobTypeOf; -100: the query fails
  int PrintFailures = 0;  // this many print calls fail before one succeeds
  std::map<int, int32_t>
      Codes;  // ConversionError / PrinterError of jobs requested at a position, by 1000*position+index
  bool CodesFail = false;   // reading the codes fails
  std::string WriteOutput;  // a print writes these bytes to the output file (when not empty)
  bool SendEnd = true;      // a print ends with an end event
  bool SendInit = false;    // a print starts with an init event
  int32_t EndCode = 0;
  int32_t NextJob = 40;
  int Advised = 0;  // advises in force
  IEventTarget* Target = nullptr;
  int32_t OutputFolderMode = 0;
  std::string AdviseFailure;      // Advise refuses with this text
  std::function<void()> OnPrint;  // runs as each print begins
};

class TFakeObject : public IServerObject {
 public:
  TFakeObject(std::shared_ptr<TFakeState> state, std::string name, int position = 0)
      : s_(std::move(state)), name_(std::move(name)), position_(position) {}

  void Put(int index, const TServerValue& value) override {
    std::string text = std::holds_alternative<int32_t>(value) ? std::to_string(std::get<int32_t>(value))
                                                              : "'" + std::get<std::string>(value) + "'";
    s_->Log.push_back(name_ + "." + std::to_string(index) + "=" + text);
  }
  TServerValue Get(int index) override {
    if (name_ == "printer" && index == 9) return int32_t(7);
    if (name_ == "printer" && index == 10) return int32_t(3);
    if (name_ == "printer" && index == 14) return std::string("/tmp/fake/");
    if (name_ == "setting" && index == 103) return s_->OutputFolderMode;
    if (name_ == "setting" && index == 105) return std::string("/srv/pdf");
    if (name_ == "info" && index == 8) return std::string("/out/from-info.pdf");
    if (name_ == "job" && (index == 18 || index == 20)) {
      if (s_->CodesFail) throw EPrinterServerError("codes unreadable");
      const auto it = s_->Codes.find(position_ * 1000 + index);
      return it == s_->Codes.end() ? int32_t(-1) : it->second;
    }
    return int32_t(0);
  }
  std::shared_ptr<IServerObject> GetObject(int index) override {
    if (name_ == "printer") {
      if (index == 15) return std::make_shared<TFakeObject>(s_, "setting");
      if (index == 24) return std::make_shared<TFakeObject>(s_, "monitor");
      s_->Log.push_back("job=" + std::to_string(index));
      return std::make_shared<TFakeObject>(s_, "job", index);
    }
    if ((name_ == "job" && index == 8) || (name_ == "info" && index == 7))
      return std::make_shared<TFakeObject>(s_, "pdf");
    if (name_ == "job") {
      s_->Log.push_back("sub=" + std::to_string(index));
      return std::make_shared<TFakeObject>(s_, "sub");
    }
    throw EPrinterServerError("no object");
  }
  TServerValue Invoke(int index, const std::vector<TServerValue>& args) override;
  uint32_t Advise(const std::string&, IEventTarget* target) override {
    if (!s_->AdviseFailure.empty()) throw EPrinterServerError(s_->AdviseFailure);
    ++s_->Advised;
    s_->Target = target;
    return 7;
  }
  void Unadvise(uint32_t) override {
    --s_->Advised;
    s_->Target = nullptr;
  }

 private:
  std::shared_ptr<TFakeState> s_;
  std::string name_;
  int position_;
};

class TFakeServer : public IPrinterServer {
 public:
  explicit TFakeServer(std::shared_ptr<TFakeState> state) : s_(std::move(state)) {}
  std::shared_ptr<IServerObject> CreatePrinter(int version) override {
    ++s_->CreateCalls;
    if (!s_->Versions.count(version)) throw EPrinterServerError("Klasse nicht registriert");
    return std::make_shared<TFakeObject>(s_, "printer");
  }

 private:
  std::shared_ptr<TFakeState> s_;
};

// Plays one event on the advised sink, positional arguments in parameter order.
int32_t PlayEvent(TFakeState& state, int32_t dispId, std::vector<TEventArg> args, uint32_t* hr = nullptr);
