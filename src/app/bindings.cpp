#include "app/bindings.hpp"

#include <string>
#include <thread>
#include <tuple>
#include <type_traits>

namespace rillo::app {

using jsonio::Json;

namespace {

Status decodeArg(const Json& j, Json& out, std::string_view) {
  out = j;
  return {};
}

template <class T> Status decodeArg(const Json& j, T& out, std::string_view where) {
  return jsonio::Decode(j, out, where);
}

std::string plural(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

// The arguments of `op`, checked for number and type, in order.
template <class... A> Result<std::tuple<A...>> decodeArgs(std::string_view op, const Json& args) {
  if (!args.is_array()) {
    return Fail(std::string(op) + ": arguments must be a list", ErrorKind::InvalidArgument);
  }
  if (args.size() != sizeof...(A)) {
    return Fail(std::string(op) + ": expected " + plural(sizeof...(A)) + ", got " +
                    std::to_string(args.size()),
                ErrorKind::InvalidArgument);
  }
  std::tuple<A...> values;
  Status status;
  std::size_t index = 0;
  std::apply(
      [&](auto&... value) {
        ((status = status ? decodeArg(args[index], value, "argument " + std::to_string(index + 1))
                          : status,
          ++index),
         ...);
      },
      values);
  if (!status) {
    return Fail(Error::Prefix(std::string(op) + ": ", status.error()));
  }
  return values;
}

template <class T> Result<Json> toJson(Result<T> result) {
  if (!result) {
    return Fail(result.error());
  }
  return jsonio::Encode(*result);
}

inline Result<Json> toJson(Status status) {
  if (!status) {
    return Fail(status.error());
  }
  return Json(nullptr);
}

template <class T> Result<Json> toJson(T value) {
  return jsonio::Encode(value);
}

// Binds `run`, which takes the decoded arguments A... in order.
template <class... A, class F> void bind(shell::Shell& shell, std::string name, F run) {
  shell.Bind(name, [name, run](const Json& args) -> Result<Json> {
    auto values = decodeArgs<A...>(name, args);
    if (!values) {
      return Fail(values.error());
    }
    return toJson(std::apply(run, std::move(*values)));
  });
}

} // namespace

void BindOperations(shell::Shell& shell, App& app, const BindOptions& options) {
  using models::AppConfigUpdate;

  bind(shell, "GetConfig", [&app] { return app.GetConfig(); });
  bind<AppConfigUpdate>(shell, "SaveConfig",
                        [&app](const AppConfigUpdate& update) { return app.SaveConfig(update); });
  bind(shell, "ListProviders", [&app] { return app.ListProviders(); });
  bind(shell, "GetAppVersion", [&app] { return app.GetAppVersion(); });
  bind(shell, "CheckForUpdate", [&app] { return app.CheckForUpdate(); });
  bind(shell, "StartUpdate", [&app] { return app.StartUpdate(); });

  // The page's header strip moves the window.
  bind(shell, "BeginWindowDrag", [&shell] {
    shell.BeginWindowDrag();
    return Status();
  });

  // Tooling: the page reports its first drawn screen once.
  bind(shell, "ReportFirstPaint", [&shell, start = options.Start] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    shell.Log(shell::LogLevel::Debug, "first paint after " + std::to_string(ms) + " ms");
    return Status();
  });

  if (options.TestEvents) {
    bind<std::string, Json>(shell, "EmitTestEvent",
                            [&shell](const std::string& name, const Json& payload) {
                              std::thread([&] { shell.Emit(name, payload); }).join();
                              return Status();
                            });
  }
}

} // namespace rillo::app
