#pragma once
// What sealing API keys asks of the system, one twin per OS: the desktop
// keyring (keyprotect_posix.cpp, Secret Service; none on Windows) and how the
// master key file guards its key (the file's mode on POSIX; DPAPI for the
// user in keyprotect_win.cpp). The sealed form and the key cache are shared
// (keyprotect.cpp).

#include "errors/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace rillo::platform::keysystem {

// Whether this process may ask a keyring at all.
bool KeyringAllowed();

// The keyring's master key, read without prompting; no value when no keyring
// answers, an empty key when it answers but holds none.
std::optional<std::string> KeyringLoad();

// Stores a master key in the keyring's default collection when it is
// unlocked; false when it cannot.
bool KeyringStore(std::string_view key);

// The text of a key file holding `key`; fails when the system refuses to
// guard it.
Result<std::string> KeyFileText(std::string_view key);

// The 32-byte master key in a key file's text; no value when the text holds
// none that this user can open.
std::optional<std::string> KeyFromFileText(std::string_view text);

// Gives the written file `temp` the name `path` unless a key file is there
// already: the first one written wins. The system's error otherwise.
Status PlaceKeyFile(const std::string& temp, const std::string& path);

} // namespace rillo::platform::keysystem
