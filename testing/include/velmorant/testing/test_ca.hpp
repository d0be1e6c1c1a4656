// A certificate authority made for one test run, and a server certificate it signs for the
// loopback names. The files live in a temporary folder removed with the object.
#pragma once

#include <memory>
#include <string>

using X509 = struct x509_st;
using EVP_PKEY = struct evp_pkey_st;

namespace velmorant::testing {

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The PEM file a client under test trusts.
  [[nodiscard]] const std::string& ca_file() const;
  // The server certificate (subject alternative names 127.0.0.1 and localhost) and its key, as
  // PEM files and as libcrypto objects owned by this object.
  [[nodiscard]] const std::string& cert_file() const;
  [[nodiscard]] const std::string& key_file() const;
  [[nodiscard]] X509* server_cert() const;
  [[nodiscard]] EVP_PKEY* server_key() const;
  [[nodiscard]] const std::string& dir() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One authority for the whole test program (made on first use).
[[nodiscard]] const TestCa& shared_ca();

}  // namespace velmorant::testing
