#pragma once
// A certificate authority made at test time, and a server certificate for
// 127.0.0.1, ::1 and localhost signed by it, so that TLS is tested for real
// without a key pair in the repository. Valid for one day.

#include <string>

namespace rillo::testing {

struct TestCertificates {
  std::string caPem;         // the CA certificate, to be trusted by the client
  std::string serverCertPem; // the server certificate
  std::string serverKeyPem;  // the server's private key
};

// Throws std::runtime_error when OpenSSL cannot make the keys.
TestCertificates MakeTestCertificates();

} // namespace rillo::testing
