#include "config/disk_config.hpp"

namespace rillo::config {

// Older layouts are only normalised for now; taking over their fingerprint
// files comes with the fingerprint store.
Result<bool> migrateFlatPersonas(const std::string& /*dir*/, diskConfig& /*disk*/) {
  return false;
}

} // namespace rillo::config
