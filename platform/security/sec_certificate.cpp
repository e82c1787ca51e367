/*
 * Wraps an OpenSSL X509 object together with its DER bytes as an immutable, shared certificate.
 * Both factories end in the private constructor: one parses bytes it is given, the other encodes
 * an object that already exists. The accessors read subject and key from the X509 object on each
 * call, and the destructor gives up the one reference the wrapper holds.
 */
#include "platform/security/sec_certificate.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace platform {
namespace {

std::optional<std::string> entryText(X509_NAME* name, int nid) {
  // Starting from -1 searches the name from its beginning, so the first entry of this kind is used
  // when there are several.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::nullopt;
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 buffer, so it is copied and then released with OPENSSL_free. A
  // negative length means the conversion failed.
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

SecCertificate::~SecCertificate() { X509_free(x509_); }

SecCertificateRef SecCertificate::createWithData(const Bytes& der) {
  if (der.empty()) return nullptr;
  const unsigned char* p = der.data();
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x509 == nullptr) return nullptr;
  // The parser moves p past what it consumed, so p falls short of the end when anything follows
  // the certificate.
  if (p != der.data() + der.size()) {  // trailing bytes
    X509_free(x509);
    return nullptr;
  }
  // With purpose -1 no purpose is tested; the call makes OpenSSL decode the extensions and cache
  // them in the object.
  X509_check_purpose(x509, -1, 0);
  return SecCertificateRef(new SecCertificate(x509, der));
}

SecCertificateRef SecCertificate::fromX509(X509* x509) {
  if (x509 == nullptr) return nullptr;
  unsigned char* out = nullptr;
  // A null output pointer makes OpenSSL allocate the buffer for the encoding.
  const int length = i2d_X509(x509, &out);
  if (length <= 0) return nullptr;
  Bytes der(out, out + length);
  OPENSSL_free(out);
  // The destructor frees one reference, so one is added here and the caller's stays the caller's
  // to free.
  X509_up_ref(x509);
  X509_check_purpose(x509, -1, 0);
  return SecCertificateRef(new SecCertificate(x509, std::move(der)));
}

std::string SecCertificate::subjectSummary() const {
  X509_NAME* subject = X509_get_subject_name(x509_);
  for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
    if (auto text = entryText(subject, nid)) return *text;
  }
  char line[512];
  X509_NAME_oneline(subject, line, sizeof line);
  return line;
}

Bytes SecCertificate::publicKeyBytes() const {
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x509_);
  if (bits == nullptr) return {};
  const unsigned char* data = ASN1_STRING_get0_data(bits);
  return Bytes(data, data + ASN1_STRING_length(bits));
}

std::string SecCertificate::keyType() const {
  EVP_PKEY* key = X509_get0_pubkey(x509_);
  if (key == nullptr) return {};
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return "RSA";
    case EVP_PKEY_EC: return "EC";
    default: return "other";
  }
}

int SecCertificate::keySizeInBits() const {
  EVP_PKEY* key = X509_get0_pubkey(x509_);
  return key == nullptr ? 0 : EVP_PKEY_get_bits(key);
}

}  // namespace platform
