#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace Quellmark::Testing {

// A key and a self-signed certificate for 127.0.0.1, made at construction; trusted by nobody
// unless a test makes it so.
struct Certificate {
  Certificate();
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // The certificate in PEM form, as a list of trusted certificates holds it.
  std::string Pem() const;

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

}  // namespace Quellmark::Testing
