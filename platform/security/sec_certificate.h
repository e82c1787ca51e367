#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"

typedef struct x509_st X509;

namespace platform {

class SecCertificate;
using SecCertificateRef = std::shared_ptr<const SecCertificate>;

// An X.509 certificate read from DER bytes.
class SecCertificate {
 public:
  ~SecCertificate();
  SecCertificate(const SecCertificate&) = delete;
  SecCertificate& operator=(const SecCertificate&) = delete;

  // SecCertificateCreateWithData: none unless the bytes are exactly one DER certificate.
  static SecCertificateRef createWithData(const Bytes& der);
  // Takes a reference of its own to `x509`.
  static SecCertificateRef fromX509(X509* x509);

  // SecCertificateCopyData.
  const Bytes& data() const { return der_; }
  // SecCertificateCopySubjectSummary: the subject's common name, else its first organisational
  // unit or organisation, else the whole subject in one line.
  std::string subjectSummary() const;
  // The bits of the subjectPublicKey field: the key as the platform exports it (PKCS#1 for RSA,
  // the uncompressed point for EC).
  Bytes publicKeyBytes() const;
  // The key type ("RSA", "EC") and size in bits.
  std::string keyType() const;
  int keySizeInBits() const;

  X509* x509() const { return x509_; }

 private:
  SecCertificate(X509* x509, Bytes der) : x509_(x509), der_(std::move(der)) {}
  X509* x509_;
  Bytes der_;
};

}  // namespace platform
