/*
 * Resolves the path of the agent server's program and uses it to describe, list or change that
 * server's registration in other applications. Nothing here waits for start-up or touches the
 * stores, so these calls also work when start-up failed. The path is looked up again on each call,
 * and a failed lookup ends the call before any registration is read or changed. Enum results leave
 * as fixed text ids.
 */
#include "app/app.hpp"
#include "errors/try.hpp"
#include "mcpinstall/clients.hpp"
#include "mcpinstall/path.hpp"

namespace rillo::app {

Result<models::AgentAccessInfo> App::GetAgentAccess() {
  auto path = RILLO_TRY(mcpinstall::ResolveBinaryPath());
  models::AgentAccessInfo info;
  info.MCPBinaryPath = path;
  info.MCPConfigJSON = mcpinstall::ConfigJSON(path);
  return info;
}

namespace {

std::string stateId(mcpinstall::Registration state) {
  switch (state) {
  case mcpinstall::Registration::NotFound:
    return "not-found";
  case mcpinstall::Registration::NotRegistered:
    return "not-registered";
  case mcpinstall::Registration::Registered:
    return "registered";
  case mcpinstall::Registration::OtherProgram:
    return "other-program";
  case mcpinstall::Registration::Unreadable:
    return "unreadable";
  }
  // Reached only by a value outside the cases above; a new enumerator without a case would give
  // the caller an empty id.
  return "";
}

std::string changeId(mcpinstall::Change change) {
  switch (change) {
  case mcpinstall::Change::Added:
    return "added";
  case mcpinstall::Change::Replaced:
    return "replaced";
  case mcpinstall::Change::Removed:
    return "removed";
  case mcpinstall::Change::AlreadyRight:
    return "already-right";
  case mcpinstall::Change::NotThere:
    return "not-there";
  case mcpinstall::Change::Refused:
    return "refused";
  }
  return "";
}

enum class ClientOp { Add, Remove };

// Adding and removing differ only in the call chosen by `op`. A refusal is not an error: it comes
// back as a value with the id "refused" plus its sentence and snippet, so callers must check the
// id as well as success.
Result<models::AgentClientChange> changeAgentClient(const std::string& id, ClientOp op) {
  auto path = RILLO_TRY(mcpinstall::ResolveBinaryPath());
  auto places = RILLO_TRY(mcpinstall::PlacesFromEnvironment());
  auto outcome = RILLO_TRY(op == ClientOp::Add ? mcpinstall::Register(places, id, path)
                                               : mcpinstall::Unregister(places, id, path));
  return models::AgentClientChange{changeId(outcome.What), outcome.Sentence, outcome.Snippet};
}

} // namespace

Result<std::vector<models::AgentClient>> App::ListAgentClients() {
  auto path = RILLO_TRY(mcpinstall::ResolveBinaryPath());
  auto places = RILLO_TRY(mcpinstall::PlacesFromEnvironment());
  std::vector<models::AgentClient> list;
  // A client's problem travels in its own entry, so one unreadable configuration does not fail the
  // whole list.
  for (const auto& client : mcpinstall::ListClients(places, path)) {
    list.push_back(
        {client.Id, client.Name, client.ConfigPath, stateId(client.State), client.Problem});
  }
  return list;
}

Result<models::AgentClientChange> App::AddToAgentClient(const std::string& id) {
  return changeAgentClient(id, ClientOp::Add);
}

Result<models::AgentClientChange> App::RemoveFromAgentClient(const std::string& id) {
  return changeAgentClient(id, ClientOp::Remove);
}

} // namespace rillo::app
