#pragma once
// Protection of API keys at rest, per user. A random 256-bit master key is kept
// in the desktop keyring (Secret Service) or, where no keyring answers, in a
// file of its own (mode 600) under the user's data folder, outside the
// configuration folder. Secrets are sealed with AES-256-GCM under it.
//
// Sealed form: "rillo-sealed:v1:" + 8 hex digits naming the master key + ":" +
// base64(nonce ‖ ciphertext ‖ tag). Anything without the prefix is a plain key
// written by an older version.

#include "errors/error.hpp"

#include <string>
#include <string_view>

namespace rillo::platform {

inline constexpr std::string_view kSealedPrefix = "rillo-sealed:v1:";

// True when the text is in the sealed form (by its prefix).
bool IsSealed(std::string_view stored);

// Seals a secret; the empty secret stays empty. Fails only when no master key
// can be loaded or created.
Result<std::string> SealSecret(std::string_view plain);

// The plain secret: a value without the sealed prefix comes back unchanged; a
// sealed value that cannot be opened (other account, machine or master key)
// reads as the empty string. Never fails.
std::string OpenSecret(std::string_view stored);

// Where master keys are looked for; tests and headless sessions may turn the
// keyring off with TESSALY_RILLO_KEYRING=off. The keyring is used only when a
// session bus is announced by DBUS_SESSION_BUS_ADDRESS, and never prompts.
enum class KeyStore { Keyring, File };

// The store that new seals use in this process (Keyring when it answers).
KeyStore ActiveKeyStore();

// Forgets the master keys cached by this process (tests change HOME and the keyring).
void ResetKeyCache();

} // namespace rillo::platform
