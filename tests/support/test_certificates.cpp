/*
 * Builds a fresh root, intermediate and leaf certificate with OpenSSL and returns them encoded,
 * together with the leaf's private key. `CertificateChain::make` creates the keys, then signs from
 * the root down, since each certificate needs its issuer's name and key. OpenSSL's own objects are
 * freed there once they are encoded. The last two functions work on a certificate's DER form and
 * turn its public key into a pin.
 */
#include "tests/support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cmath>
#include <stdexcept>

#include "platform/crypto/sha256.h"
#include "platform/foundation/values/base64.h"
#include "platform/time/clock.h"

namespace qvx::testing {
namespace {

using platform::Bytes;

// The caller owns the key. A kind other than rsa2048 gives a P-256 key.
EVP_PKEY* makeKey(CertificateChain::KeyKind kind) {
  EVP_PKEY* key = kind == CertificateChain::KeyKind::rsa2048
                      ? EVP_RSA_gen(2048)
                      : EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("key generation failed");
  return key;
}

// The context lets OpenSSL compute values such as "hash" from the certificate's key, so the public
// key must be set before this is called.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("bad certificate extension");
  // X509_add_ext stores a copy, which is why the original is freed next; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed certificate, signed with `key`. `host` matters only when `ca`
// is false. The caller owns the result.
X509* makeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer,
                      EVP_PKEY* issuerKey, long serial, double notBefore, double notAfter,
                      bool ca, const std::string& host) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Floor differs from a plain cast before 1970: -1.5 becomes -2, not -1.
  ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(std::floor(notBefore)));
  ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(std::floor(notAfter)));
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quorvane Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                             0);
  // A root is its own signer, so its subject must be complete before it is copied as the issuer
  // name.
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  // Must be present in an issuer before it signs others: their "keyid:always" takes the identifier
  // from it and fails without one.
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    unsigned char address[16];
    const bool isAddress = ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
                           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
    const std::string san = (isAddress ? "IP:" : "DNS:") + host;
    addExtension(cert, signer, NID_subject_alt_name, san.c_str());
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
    throw std::runtime_error("certificate signing failed");
  }
  return cert;
}

Bytes derOf(X509* cert) {
  unsigned char* out = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied and then released
  // with OPENSSL_free.
  const int length = i2d_X509(cert, &out);
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before BIO_free.
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string keyPemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // Without a cipher the key is written unencrypted, so it loads without a passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

}  // namespace

CertificateChain CertificateChain::make(const Options& options) {
  // Zero selects the current time.
  const double now = options.now != 0 ? options.now : platform::wallTimeNow();
  constexpr double kTenYears = 10 * 365 * 86400.0;
  EVP_PKEY* rootKey = makeKey(options.keyKind);
  EVP_PKEY* intermediateKey = makeKey(options.keyKind);
  EVP_PKEY* leafKey = makeKey(options.keyKind);
  X509* root = makeCertificate("Quorvane Test Root", rootKey, nullptr, nullptr, 1,
                               now - kTenYears, now + kTenYears, true, {});
  X509* intermediate = makeCertificate("Quorvane Test Intermediate", intermediateKey, root,
                                       rootKey, 2, now - kTenYears, now + kTenYears, true, {});
  // The leaf's limits are offsets in seconds from `now`: a notAfter of -3600 gives a leaf that
  // expired an hour ago under issuers that are still valid.
  X509* leaf = makeCertificate(options.host, leafKey, intermediate, intermediateKey, 3,
                               now + options.notBefore, now + options.notAfter, false,
                               options.host);
  CertificateChain chain;
  chain.rootDer = derOf(root);
  chain.intermediateDer = derOf(intermediate);
  chain.leafDer = derOf(leaf);
  chain.leafKeyPem = keyPemOf(leafKey);
  // The leaf comes first and its issuer next, the order TLS expects. The root is left out, as a
  // client must already hold it to trust the chain.
  chain.chainPem = pemOf(leaf) + pemOf(intermediate);
  for (X509* cert : {root, intermediate, leaf}) X509_free(cert);
  for (EVP_PKEY* key : {rootKey, intermediateKey, leafKey}) EVP_PKEY_free(key);
  return chain;
}

platform::SecCertificateRef CertificateChain::root() const {
  return platform::SecCertificate::createWithData(rootDer);
}
platform::SecCertificateRef CertificateChain::intermediate() const {
  return platform::SecCertificate::createWithData(intermediateDer);
}
platform::SecCertificateRef CertificateChain::leaf() const {
  return platform::SecCertificate::createWithData(leafDer);
}

// Returns the DER of the key together with its algorithm identifier, or no bytes when the
// certificate cannot be parsed. The key from X509_get0_pubkey is borrowed and must not be freed.
Bytes subjectPublicKeyInfo(const Bytes& certificateDer) {
  const auto cert = platform::SecCertificate::createWithData(certificateDer);
  if (!cert) return {};
  unsigned char* out = nullptr;
  const int length = i2d_PUBKEY(X509_get0_pubkey(cert->x509()), &out);
  if (length <= 0) return {};
  Bytes spki(out, out + length);
  OPENSSL_free(out);
  return spki;
}

// Depends on the key alone, so certificates that share a key share a pin. The 32-byte digest
// becomes 44 base64 characters.
std::string publicKeyPin(const Bytes& certificateDer) {
  const auto digest = platform::sha256(subjectPublicKeyInfo(certificateDer));
  return platform::base64Encoded(Bytes(digest.begin(), digest.end()));
}

}  // namespace qvx::testing
