#include "velmorant/testing/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace velmorant::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(const char* common_name, EVP_PKEY* key, long serial) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velmorant tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "file");
  const bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                                  : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "pem");
}

}  // namespace

struct TestCa::State {
  std::string dir, ca_file, cert_file, key_file;
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~State() {
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(ca_cert);
    EVP_PKEY_free(ca_key);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

TestCa::TestCa() : state_(std::make_unique<State>()) {
  auto& s = *state_;
  std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-ca-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  s.dir = pattern;

  s.ca_key = new_key();
  s.ca_cert = new_cert("Velmorant test authority", s.ca_key, 1);
  X509_set_issuer_name(s.ca_cert, X509_get_subject_name(s.ca_cert));
  add_ext(s.ca_cert, s.ca_cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(s.ca_cert, s.ca_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(s.ca_cert, s.ca_cert, NID_subject_key_identifier, "hash");
  check(X509_sign(s.ca_cert, s.ca_key, EVP_sha256()) > 0, "signing the authority");

  s.key = new_key();
  s.cert = new_cert("127.0.0.1", s.key, 2);
  X509_set_issuer_name(s.cert, X509_get_subject_name(s.ca_cert));
  add_ext(s.cert, s.ca_cert, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(s.cert, s.ca_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(s.cert, s.ca_cert, NID_ext_key_usage, "serverAuth");
  add_ext(s.cert, s.ca_cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_ext(s.cert, s.ca_cert, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(s.cert, s.ca_key, EVP_sha256()) > 0, "signing the server certificate");

  s.ca_file = s.dir + "/ca.pem";
  s.cert_file = s.dir + "/server.pem";
  s.key_file = s.dir + "/server.key";
  write_pem(s.ca_file, s.ca_cert, nullptr);
  write_pem(s.cert_file, s.cert, nullptr);
  write_pem(s.key_file, nullptr, s.key);
}

TestCa::~TestCa() = default;

const std::string& TestCa::ca_file() const { return state_->ca_file; }
const std::string& TestCa::cert_file() const { return state_->cert_file; }
const std::string& TestCa::key_file() const { return state_->key_file; }
const std::string& TestCa::dir() const { return state_->dir; }
X509* TestCa::server_cert() const { return state_->cert; }
EVP_PKEY* TestCa::server_key() const { return state_->key; }

const TestCa& shared_ca() {
  static const TestCa ca;
  return ca;
}

}  // namespace velmorant::testing
