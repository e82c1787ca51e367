#pragma once

#include <string>

#include "platform/foundation/values/value.h"
#include "platform/security/sec_certificate.h"

namespace qvx::testing {

// A chain made at run time: root -> intermediate -> leaf, every key of one kind. The root and the
// intermediate are valid from ten years before to ten years after `now`; the leaf for the given
// window, with the host as its only alternative name (an IP address entry for an address).
struct CertificateChain {
  enum class KeyKind { rsa2048, p256 };
  struct Options {
    KeyKind keyKind = KeyKind::p256;
    std::string host = "localhost";
    double now = 0;              // wall seconds; 0: the platform clock's time
    double notBefore = -86400;   // seconds from `now`
    double notAfter = 365 * 86400.0;
  };

  static CertificateChain make(const Options& options);
  static CertificateChain make() { return make(Options{}); }

  platform::Bytes rootDer, intermediateDer, leafDer;
  std::string leafKeyPem;  // the leaf's private key
  std::string chainPem;    // leaf then intermediate, as a server presents them

  platform::SecCertificateRef root() const;
  platform::SecCertificateRef intermediate() const;
  platform::SecCertificateRef leaf() const;
};

// The DER SubjectPublicKeyInfo of a certificate and its pin: the Base64 text of its SHA-256.
platform::Bytes subjectPublicKeyInfo(const platform::Bytes& certificateDer);
std::string publicKeyPin(const platform::Bytes& certificateDer);

}  // namespace qvx::testing
