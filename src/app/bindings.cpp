#include "app/bindings.hpp"

#include "app/page_tables.hpp"
#include "errors/try.hpp"

#include <cmath>
#include <cstdint>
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

// jsonio cannot write a record nested in a record yet (no IsEmpty for
// records), so this one is written field by field.
inline Json encode(const models::PersonaPreparedResult& result) {
  return jsonio::ObjectWriter().Field("config", result.Config).Field("state", result.State).Done();
}
template <class T> Json encode(const T& value) {
  return jsonio::Encode(value);
}

template <class T> Result<Json> toJson(Result<T> result) {
  if (!result) {
    return Fail(result.error());
  }
  return encode(*result);
}

inline Result<Json> toJson(Status status) {
  if (!status) {
    return Fail(status.error());
  }
  return Json(nullptr);
}

template <class T> Result<Json> toJson(T value) {
  return encode(value);
}

// Binds `run`, which takes the decoded arguments A... in order, and after
// them the call's stop token when it asks for one.
template <class... A, class F> void bind(shell::Shell& shell, std::string name, F run) {
  shell.Bind(name, [name, run](const Json& args, std::stop_token stop) -> Result<Json> {
    auto values = RILLO_TRY(decodeArgs<A...>(name, args));
    if constexpr (std::is_invocable_v<F, A..., std::stop_token>) {
      return toJson(std::apply(run, std::tuple_cat(std::move(values), std::tuple(stop))));
    } else {
      return toJson(std::apply(run, std::move(values)));
    }
  });
}

} // namespace

void BindOperations(shell::Shell& shell, App& app, const BindOptions& options) {
  using models::AppConfigUpdate;

  bind(shell, "GetConfig", [&app] { return app.GetConfig(); });
  bind<AppConfigUpdate>(shell, "SaveConfig",
                        [&app](const AppConfigUpdate& update) { return app.SaveConfig(update); });

  bind(shell, "GetConfigPath", [&app] { return app.GetConfigPath(); });

  bind(shell, "ListPersonas", [&app] { return app.ListPersonas(); });
  bind<std::string>(shell, "CreatePersona",
                    [&app](const std::string& name) { return app.CreatePersona(name); });
  bind<std::string>(shell, "CreatePersonaPrepared",
                    [&app](const std::string& name) { return app.CreatePersonaPrepared(name); });
  bind<std::string>(shell, "SetActivePersona",
                    [&app](const std::string& id) { return app.SetActivePersona(id); });
  bind<std::string>(shell, "DeletePersona",
                    [&app](const std::string& id) { return app.DeletePersona(id); });
  bind<std::string, std::string>(shell, "RenamePersona",
                                 [&app](const std::string& id, const std::string& name) {
                                   return app.RenamePersona(id, name);
                                 });

  bind(shell, "GetPersonality", [&app] { return app.GetPersonality(); });
  bind(shell, "ChooseSampleFiles", [&app] { return app.ChooseSampleFiles(); });
  using Paths = std::vector<std::string>;
  bind<std::string, Paths, std::string>(
      shell, "ReadSamples",
      [&app](const std::string& text, const Paths& paths, const std::string& own) {
        return app.ReadSamples(text, paths, own);
      });
  bind<std::string, Paths, std::string>(
      shell, "LearnFingerprint",
      [&app](const std::string& text, const Paths& paths, const std::string& own,
             std::stop_token stop) { return app.LearnFingerprint(text, paths, own, stop); });
  bind<std::string>(shell, "SavePersonality",
                    [&app](const std::string& content) { return app.SavePersonality(content); });
  bind<std::string, Json>(shell, "KeepLearnedFingerprint",
                          [&app](const std::string& content, const Json& habits) {
                            return app.KeepLearnedFingerprint(content, habits);
                          });
  bind(shell, "CreateDefaultPersonality", [&app] { return app.CreateDefaultPersonality(); });
  bind(shell, "GetDefaultPersonality", [&app] { return app.GetDefaultPersonality(); });
  bind(shell, "ImportPersonality", [&app] { return app.ImportPersonality(); });

  bind(shell, "ListProviders", [&app] { return app.ListProviders(); });

  bind(shell, "CheckActiveProvider",
       [&app](std::stop_token stop) { return app.CheckActiveProvider(stop); });
  using models::ProviderID;
  using models::ProviderSettings;
  bind<ProviderID, ProviderSettings>(
      shell, "CheckProviderSettings",
      [&app](const ProviderID& id, const ProviderSettings& settings, std::stop_token stop) {
        return app.CheckProviderSettings(id, settings, stop);
      });
  bind<ProviderID, ProviderSettings>(
      shell, "ListProviderModels",
      [&app](const ProviderID& id, const ProviderSettings& settings, std::stop_token stop) {
        return app.ListProviderModels(id, settings, stop);
      });
  bind<ProviderID, std::string>(shell, "DescribeEndpoint",
                                [&app](const ProviderID& id, const std::string& text) {
                                  return app.DescribeEndpoint(id, text);
                                });
  // With a "requestId" the draft streams to the page as "draft-progress" events.
  bind<Json>(shell, "Generate", [&app](const Json& arg, std::stop_token stop) -> Result<Json> {
    models::GenerateRequest request;
    if (auto ok = decodeArg(arg, request, "argument 1"); !ok) {
      return Fail(Error::Prefix("Generate: ", ok.error()));
    }
    const Json* id = arg.is_object() ? jsonio::Find(arg, "requestId") : nullptr;
    if (id == nullptr || id->is_null()) {
      return toJson(app.Generate(request, stop));
    }
    if (!id->is_string() || !ValidRequestID(id->get<std::string>())) {
      return Fail("Generate: requestId must be 1 to 64 letters, digits, _ or -",
                  ErrorKind::InvalidArgument);
    }
    return app.GenerateStreamed(request, id->get<std::string>(), stop);
  });
  // Stopping never fails: an unknown, finished or malformed id stops nothing.
  shell.Bind("StopDraft", [&app](const Json& args, std::stop_token) -> Result<Json> {
    const Json* arg = args.is_array() && !args.empty() ? &args[0] : nullptr;
    const Json* id = arg != nullptr && arg->is_object() ? jsonio::Find(*arg, "requestId") : nullptr;
    const bool stopped = id != nullptr && id->is_string() && app.StopDraft(id->get<std::string>());
    return Json{{"stopped", stopped}};
  });
  bind(shell, "GetAgentAccess", [&app] { return app.GetAgentAccess(); });
  bind(shell, "ListAgentClients", [&app] { return app.ListAgentClients(); });
  bind<std::string>(shell, "AddToAgentClient",
                    [&app](const std::string& id) { return app.AddToAgentClient(id); });
  bind<std::string>(shell, "RemoveFromAgentClient",
                    [&app](const std::string& id) { return app.RemoveFromAgentClient(id); });

  bind<std::int64_t>(shell, "ListHistory",
                     [&app](std::int64_t limit) { return app.ListHistory(limit); });
  bind(shell, "ClearHistory", [&app] { return app.ClearHistory(); });
  using history::Filter;
  bind<Filter, std::int64_t>(shell, "SearchHistory",
                             [&app](const Filter& filter, std::int64_t limit) {
                               return app.SearchHistory(filter, limit);
                             });
  bind(shell, "ListHistoryPersonas", [&app] { return app.ListHistoryPersonas(); });
  bind<std::string>(shell, "DeleteHistoryDraft",
                    [&app](const std::string& id) { return app.DeleteHistoryDraft(id); });
  bind<history::Entry>(shell, "RestoreHistoryDraft", [&app](const history::Entry& entry) {
    return app.RestoreHistoryDraft(entry);
  });
  bind<std::string, bool>(shell, "KeepHistoryDraft", [&app](const std::string& id, bool keep) {
    return app.KeepHistoryDraft(id, keep);
  });
  bind<Filter, std::string>(shell, "ExportHistory",
                            [&app](const Filter& filter, const std::string& format) {
                              return app.ExportHistory(filter, format);
                            });

  bind(shell, "GetWorkspace", [&app] { return app.GetWorkspace(); });
  bind<workspace::State>(shell, "SaveWorkspace", [&app](const workspace::State& state) {
    return app.SaveWorkspace(state);
  });

  bind(shell, "GetAppVersion", [&app] { return app.GetAppVersion(); });
  bind(shell, "GetPageTables", [] { return GetPageTables(); });
  bind(shell, "CheckForUpdate", [&app](std::stop_token stop) { return app.CheckForUpdate(stop); });
  bind(shell, "StartUpdate", [&app] { return app.StartUpdate(); });

  // The page's header strip moves the window.
  bind(shell, "BeginWindowDrag", [&shell] {
    shell.BeginWindowDrag();
    return Status();
  });

  // Tooling: the page reports its first drawn screen once, with the moments
  // of its start-up (wall-clock milliseconds), which the log places on the
  // process's own timeline for the desktop bench.
  bind<Json>(shell, "ReportFirstPaint", [&shell, start = options.Start](const Json& marks) {
    const auto now = std::chrono::steady_clock::now();
    const double wallNow = std::chrono::duration<double, std::milli>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const double sinceStart = std::chrono::duration<double, std::milli>(now - start).count();
    shell.Log(shell::LogLevel::Debug,
              "first paint after " + std::to_string(std::llround(sinceStart)) + " ms");
    if (marks.is_object()) {
      for (const auto& [name, at] : marks.items()) {
        if (at.is_number()) {
          const double ms = sinceStart - (wallNow - at.get<double>());
          shell.Log(shell::LogLevel::Debug, "timeline: page " + name + " after " +
                                                std::to_string(std::llround(ms)) + " ms");
        }
      }
    }
    return Status();
  });

  if (options.Drafts != nullptr) {
    shell.Bind("TakeClipboardDraft",
               [drafts = options.Drafts](const Json&, std::stop_token) -> Result<Json> {
                 auto draft = drafts->Take();
                 if (!draft) {
                   return Json(nullptr);
                 }
                 return Json{{"text", draft->Text}, {"targetId", draft->TargetID}};
               });
  }

  if (options.TestEvents) {
    bind<std::string, Json>(shell, "EmitTestEvent",
                            [&shell](const std::string& name, const Json& payload) {
                              std::thread([&] { shell.Emit(name, payload); }).join();
                              return Status();
                            });
  }
}

} // namespace rillo::app
