#pragma once
// The draft pipeline: one Draft turns a request into a finished draft in the
// active persona's voice. It reads the configuration and the fingerprint, builds
// the prompt, calls the active provider, words failures for the user, cleans
// the reply and records it in the history when the service has one.

#include "errors/error.hpp"
#include "models/models.hpp"

#include <memory>
#include <mutex>

namespace rillo::config {
class Store;
}
namespace rillo::personality {
class Store;
}
namespace rillo::history {
class Store;
struct Origin;
} // namespace rillo::history

namespace rillo::generate {

class Service {
public:
  Service(std::shared_ptr<config::Store> configStore,
          std::shared_ptr<personality::Store> personalityStore);

  // Records later drafts in `historyStore`; returns this service for chaining.
  Service& WithHistory(std::shared_ptr<history::Store> historyStore);

  // The cleaned draft, or an error whose message is shown to the user as it is.
  // Nothing is recorded for a failed draft; a failed recording is logged to
  // standard error and the draft still returned. Safe to call from any thread.
  Result<models::GenerateResult> Draft(const models::GenerateRequest& request) const;

private:
  std::shared_ptr<history::Store> history() const;
  void record(const models::GenerateRequest& request, const std::string& text,
              const history::Origin& origin) const;

  std::shared_ptr<config::Store> configStore_;
  std::shared_ptr<personality::Store> personalityStore_;
  mutable std::mutex historyMu_; // guards only the pointer below
  std::shared_ptr<history::Store> historyStore_;
};

// A service without a history store.
std::shared_ptr<Service> NewService(std::shared_ptr<config::Store> configStore,
                                    std::shared_ptr<personality::Store> personalityStore);

} // namespace rillo::generate
