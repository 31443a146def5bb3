#pragma once
// A shell without a window for the unit tests of App and its bindings: it
// keeps the bound operations, the events and the log lines, and answers the
// file dialogs with given paths. The real window is tested end to end.

#include "app/shell/shell.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

namespace rillo::app::testing {

class TestShell : public shell::Shell {
public:
  struct Event {
    std::string Name;
    shell::Json Payload;
    std::thread::id Thread;
  };

  void Bind(std::string name, shell::Operation op) override {
    ops[std::move(name)] = std::move(op);
  }
  Status Run(const shell::WindowOptions&, std::function<Status(shell::Context&)> startup) override {
    if (auto started = startup(*this); !started) {
      return Fail(Error::Prefix("start-up failed: ", started.error()));
    }
    return {};
  }
  void Emit(std::string_view name, const shell::Json& payload) override {
    std::lock_guard lock(mu);
    events.push_back({std::string(name), payload, std::this_thread::get_id()});
  }
  void Dispatch(std::function<void()> task) override { task(); }
  Result<std::optional<std::string>> OpenFile(const shell::OpenDialogOptions& options) override {
    std::lock_guard lock(mu);
    dialogs.push_back(options);
    return dialogAnswer;
  }
  Result<std::optional<std::string>> SaveFile(const shell::SaveDialogOptions& options) override {
    std::lock_guard lock(mu);
    saveDialogs.push_back(options);
    return saveAnswer;
  }
  void Log(shell::LogLevel, std::string_view message) override {
    std::lock_guard lock(mu);
    if (logThrows) {
      throw std::runtime_error(*logThrows);
    }
    logs.emplace_back(message);
  }
  void BeginWindowDrag() override {}
  void Quit() override {
    std::lock_guard lock(mu);
    ++quits;
  }

  // Calls a bound operation as the page would, with a JSON argument list.
  Result<shell::Json> Call(const std::string& name, shell::Json args = shell::Json::array()) {
    auto op = ops.find(name);
    if (op == ops.end()) {
      return Fail("not bound: " + name);
    }
    return op->second(args, closing.get_token());
  }

  std::mutex mu;
  std::map<std::string, shell::Operation> ops;
  // Stopped as the window's going would stop the calls.
  std::stop_source closing;
  std::vector<Event> events;
  std::vector<std::string> logs;
  std::vector<shell::OpenDialogOptions> dialogs;
  int quits = 0;
  // When set, Log throws std::runtime_error with this text.
  std::optional<std::string> logThrows;
  Result<std::optional<std::string>> dialogAnswer = std::optional<std::string>();
  std::vector<shell::SaveDialogOptions> saveDialogs;
  Result<std::optional<std::string>> saveAnswer = std::optional<std::string>();
};

} // namespace rillo::app::testing
