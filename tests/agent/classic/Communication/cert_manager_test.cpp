/*
 * Tests how server certificates are accepted or refused: the answer to a TLS challenge, the digest
 * of a certificate's public key, the reading of pins from settings, and a message sent over real
 * TLS. The pin tests compare a Base64 hash made from a certificate with the digest the manager
 * computes, so key type numbers must agree on both sides. Two certificate chains are shared by the
 * whole suite, one presented by the server and one used as the stranger. Trust anchors, the
 * key-store failure status and the pins in the globals are set before the call they should affect;
 * the first two are reset after each test.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "agent/classic/Quorvane/Communication/qvx_cert_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_pin_info.h"
#include "platform/crypto/sha256.h"
#include "platform/security/sec_key.h"
#include "tests/agent/classic/Communication/comm_manager_fixture.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qvx::testing {
namespace {

using platform::Bytes;
using platform::NSURLSessionAuthChallengeDisposition;
using platform::Value;
using Disposition = NSURLSessionAuthChallengeDisposition;

// A self-signed certificate over a new key made by `generate`.
Bytes selfSigned(EVP_PKEY* key) {
  // Takes over `key` and frees it at the end, so the caller hands in a freshly generated key and
  // must not use it afterwards.
  X509* cert = X509_new();
  // X.509 versions count from zero in the encoding, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Validity runs from one hour before to one hour after the real system time, not the tests'
  // clock. That is enough here because the certificate is used for its key and not evaluated for
  // trust.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("key test"), -1, -1, 0);
  // Issuer equal to subject, together with signing by the same key, is what makes the certificate
  // self-signed.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  // A null pointer makes i2d_X509 allocate the buffer itself, which is why it must be released
  // with OPENSSL_free once the bytes are copied.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bytes;
}

// `algorithm` indexes algorithmNames() without a range check. The tests use 0 for RSA 2048, 1 for
// RSA 4096, 2 for P-256 and 3 for P-384.
std::shared_ptr<QVXPinInfo> pin(const std::string& hash, int algorithm) {
  return std::make_shared<QVXPinInfo>(hash, QVXPinInfo::algorithmNames()[algorithm]);
}

// Holds the chains as static pointers, created once and shared by the tests of the suite, so a
// test must leave them unchanged.
class CertManagerTest : public CommManagerTest {
 protected:
  static void SetUpTestSuite() {
    // Valid at the time of the tests' clock.
    chain_ = new CertificateChain(CertificateChain::make({.now = kNow}));
    // Made with the same settings but relied on to have different keys: its hashes serve as pins
    // that must not match, and its root as an anchor that must not verify chain_.
    other_ = new CertificateChain(CertificateChain::make({.now = kNow}));
  }
  static void TearDownTestSuite() {
    delete chain_;
    delete other_;
  }
  // Anchors and the failure status are set through free functions and not held by the fixture, so
  // without this reset they would leak into the next test.
  void TearDown() override {
    platform::SecTrustRemoveTestAnchors();
    platform::SecItemSetFailureStatus(platform::errSecSuccess);
    CommManagerTest::TearDown();
  }

  // A server-trust challenge for `host` presenting leaf and intermediate of `chain`.
  static platform::NSURLAuthenticationChallengeRef challenge(
      const CertificateChain& chain, const std::string& host = "localhost",
      const std::string& method = platform::NSURLAuthenticationMethodServerTrust) {
    // The root is left out of the presented certificates, so evaluation succeeds only if an anchor
    // supplies it. The SSL policy carries the host name, which is how the wrong-host cases fail.
    std::shared_ptr<platform::SecTrust> trust;
    platform::SecTrust::create({chain.leaf(), chain.intermediate()},
                               platform::SecPolicyCreateSSL(true, host), &trust);
    auto made = std::make_shared<platform::NSURLAuthenticationChallenge>();
    made->protectionSpace = {host, 443, "https", method, trust};
    return made;
  }
  // Returns the manager's answer and checks that the handler ran exactly once, before
  // handleChallenge returned. A credential must accompany useCredential and no other answer.
  Disposition decide(QVXCertManager& manager, const platform::NSURLAuthenticationChallengeRef& c) {
    int calls = 0;
    // Starts with a disposition that no case expects, so a handler that is not called cannot pass
    // for a right answer.
    Disposition answer = Disposition::rejectProtectionSpace;
    manager.handleChallenge(c, [&](Disposition how, platform::NSURLCredentialRef credential) {
      ++calls;
      answer = how;
      EXPECT_EQ(credential != nullptr, how == Disposition::useCredential);
    });
    EXPECT_EQ(calls, 1);
    return answer;
  }

  static CertificateChain* chain_;
  static CertificateChain* other_;
};
CertificateChain* CertManagerTest::chain_ = nullptr;
CertificateChain* CertManagerTest::other_ = nullptr;

TEST_F(CertManagerTest, ChallengeDecisions) {
  const auto intermediatePin = publicKeyPin(chain_->intermediateDer);
  const auto leafPin = publicKeyPin(chain_->leafDer);
  const auto wrongPin = publicKeyPin(other_->leafDer);
  const int p256 = 2;
  // One configuration and the answer it must give. An absent `certificate` and an empty one are
  // different inputs: absent with no pins leads to default handling, empty falls back to the
  // device's roots.
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<QVXPinInfo>> pins;
    std::optional<Bytes> certificate;
    bool deviceTrustsRoot;
    bool anyCert;
    std::string host;
    std::string method;
    Disposition expected;
  };
  const std::string trustMethod = platform::NSURLAuthenticationMethodServerTrust;
  // The table fixes the precedence: allowing any certificate wins over pins, pins win over the
  // custom certificate, and with none of them the system decides. One matching pin among several
  // is enough, but a match does not replace the checks of host and root. For example, the
  // intermediate's pin with host other.example is still cancelled.
  const std::vector<Case> cases = {
      {"intermediate pinned", {pin(wrongPin, p256), pin(intermediatePin, p256)}, {}, true, false,
       "localhost", trustMethod, Disposition::useCredential},
      {"leaf pinned", {pin(leafPin, p256)}, {}, true, false, "localhost", trustMethod,
       Disposition::useCredential},
      {"no pin matches", {pin(wrongPin, p256)}, {}, true, false, "localhost", trustMethod,
       Disposition::cancelAuthenticationChallenge},
      {"pin of another key type", {pin(leafPin, 0)}, {}, true, false, "localhost", trustMethod,
       Disposition::cancelAuthenticationChallenge},
      {"pin that is not Base64", {pin("not base64!", p256)}, {}, true, false, "localhost",
       trustMethod, Disposition::cancelAuthenticationChallenge},
      {"pinned, wrong host", {pin(intermediatePin, p256)}, {}, true, false, "other.example",
       trustMethod, Disposition::cancelAuthenticationChallenge},
      {"pinned, root not trusted", {pin(intermediatePin, p256)}, {}, false, false, "localhost",
       trustMethod, Disposition::cancelAuthenticationChallenge},
      {"any certificate beats pins", {pin(wrongPin, p256)}, {}, false, true, "other.example",
       trustMethod, Disposition::useCredential},
      {"pins beat the custom certificate", {pin(wrongPin, p256)}, chain_->rootDer, false, false,
       "localhost", trustMethod, Disposition::cancelAuthenticationChallenge},
      {"custom root as extra anchor", {}, chain_->rootDer, false, false, "localhost", trustMethod,
       Disposition::useCredential},
      {"custom root, wrong host", {}, chain_->rootDer, false, false, "other.example", trustMethod,
       Disposition::cancelAuthenticationChallenge},
      {"custom root of another chain", {}, other_->rootDer, false, false, "localhost",
       trustMethod, Disposition::cancelAuthenticationChallenge},
      {"custom root beside the device's roots", {}, other_->rootDer, true, false, "localhost",
       trustMethod, Disposition::useCredential},
      {"empty custom certificate: device roots", {}, Bytes{}, true, false, "localhost",
       trustMethod, Disposition::useCredential},
      {"empty custom certificate, untrusted", {}, Bytes{}, false, false, "localhost", trustMethod,
       Disposition::cancelAuthenticationChallenge},
      {"unreadable custom certificate", {}, Bytes{1, 2, 3}, true, false, "localhost", trustMethod,
       Disposition::cancelAuthenticationChallenge},
      {"nothing configured", {}, {}, false, false, "localhost", trustMethod,
       Disposition::performDefaultHandling},
      {"another method", {pin(wrongPin, p256)}, chain_->rootDer, false, false, "localhost",
       "NSURLAuthenticationMethodHTTPBasic", Disposition::performDefaultHandling},
  };
  // One manager answers all the cases, so changed pins, certificate data and the any-certificate
  // switch must take effect at the next challenge.
  QVXCertManager manager(globals_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    globals_->setDomainPins(c.pins);
    globals_->setCertificateData(c.certificate);
    controller_->anyCert = c.anyCert;
    // Cleared for each case, because a root trusted by the previous one would make the untrusted
    // cases succeed.
    platform::SecTrustRemoveTestAnchors();
    if (c.deviceTrustsRoot) platform::SecTrustAddTestAnchor(chain_->root());
    EXPECT_EQ(decide(manager, challenge(*chain_, c.host, c.method)), c.expected);
  }
  // Checked over the log of all cases together: each message must have appeared at least once,
  // whichever case wrote it.
  EXPECT_FALSE(logLines("SSL certificate loaded during startup is invalid").empty());
  EXPECT_FALSE(logLines("SSL certificate loaded during startup is empty").empty());
  EXPECT_FALSE(logLines("allow any certificates").empty());
}

TEST_F(CertManagerTest, HeaderAndRawKeyFormTheSubjectPublicKeyInfo) {
  // Each number must fit the key beside it, since it selects the header put before the raw key
  // bytes. A wrong pairing would hash a different structure and miss the expected digest.
  const std::vector<std::pair<int, Bytes>> certificates = {
      {0, CertificateChain::make({.keyKind = CertificateChain::KeyKind::rsa2048, .now = kNow}).leafDer},
      {1, selfSigned(EVP_RSA_gen(4096))},
      {2, chain_->leafDer},
      {3, selfSigned(EVP_EC_gen("P-384"))},
  };
  QVXCertManager manager(globals_);
  for (const auto& [type, der] : certificates) {
    SCOPED_TRACE(type);
    const auto certificate = platform::SecCertificate::createWithData(der);
    ASSERT_TRUE(certificate);
    const auto digest = manager.hashSubjectPublicKeyInfoFromCertificate(certificate, type);
    ASSERT_TRUE(digest);
    // The expected value is hashed from the key info taken straight out of the DER, independently
    // of the manager's header and key-store path.
    const auto expected = platform::sha256(subjectPublicKeyInfo(der));
    EXPECT_EQ(*digest, Bytes(expected.begin(), expected.end()));
    // Decoding the Base64 pin must give the same bytes as the digest, because that equality is
    // what makes a configured pin match.
    EXPECT_EQ(*pin(publicKeyPin(der), type)->hashData(), *digest);
  }
  // The second digest of a certificate comes from the cache.
  EXPECT_TRUE(logLines("was found in the cache").empty());
  // The loop already hashed this certificate under type 2, so this call must be answered from the
  // cache and log exactly one hit.
  manager.hashSubjectPublicKeyInfoFromCertificate(chain_->leaf(), 2);
  EXPECT_EQ(logLines("Subject Public Key Info hash was found in the cache").size(), 1u);

  // A key-store failure leaves the certificate without a digest.
  platform::SecItemSetFailureStatus(platform::errSecParam);
  // Uses the intermediate because this manager has not hashed it yet; a certificate already in the
  // cache could yield a digest without touching the key store. The failure status stays set until
  // TearDown.
  EXPECT_FALSE(manager.getPublicKeyDataFromCertificate(chain_->intermediate()));
  EXPECT_FALSE(manager.hashSubjectPublicKeyInfoFromCertificate(chain_->intermediate(), 2));
  EXPECT_EQ(logLines("Keychain error").size(), 2u);
  EXPECT_EQ(logLines("could not extract the public key bytes").size(), 1u);
}

TEST_F(CertManagerTest, PinsFromTheConfiguration) {
  // Builds an entry with both keys present; the values passed in may still be unusable.
  const auto valid = [](const std::string& hash, const std::string& algorithm) {
    return Value::dict({{"QVXPKHash", Value(hash)}, {"QVXPKHashAlgoritm", Value(algorithm)}});
  };
  // Of six entries the first and last survive, in their order. An empty hash, an unknown
  // algorithm, a value that is no dictionary and a missing hash are dropped one by one without
  // rejecting the rest.
  const auto pins = QVXPinInfo::domainPinsFrom(platform::ValueArray{
      valid("AAAA", "QVXAlgorithmRsa2048"),
      valid("", "QVXAlgorithmRsa2048"),
      valid("BBBB", "QVXAlgorithmDsa"),
      Value("QVXAlgorithmRsa2048"),
      Value::dict({{"QVXPKHashAlgoritm", Value("QVXAlgorithmEcDsaSecp384r1")}}),
      valid("CCCC", "QVXAlgorithmEcDsaSecp384r1"),
  });
  ASSERT_TRUE(pins);
  ASSERT_EQ(pins->size(), 2u);
  EXPECT_EQ((*pins)[0]->hashAlgoritmIdx(), 0);
  EXPECT_EQ((*pins)[1]->hashString(), "CCCC");
  EXPECT_EQ((*pins)[1]->hashAlgoritmIdx(), 3);
  // Four dropped entries give four messages, two about hashes and two about algorithms. The counts
  // are taken before the next parse, which may log more.
  EXPECT_EQ(logLines("invalid pinned domain hashes").size(), 2u);
  EXPECT_EQ(logLines("invalid pinned domain hash algorithm").size(), 2u);
  // When no entry is usable the result is no value at all, not an empty list.
  EXPECT_FALSE(QVXPinInfo::domainPinsFrom(platform::ValueArray{valid("", "x")}));
  EXPECT_EQ((*pins)[1]->description(),
            "\n\nClass name: QVXPinInfo\nhashString: CCCC\nhashAlgoritm: QVXAlgorithmEcDsaSecp384r1\n");

  // Read from the property.
  setProperties({{"QVXPublicKeyPins", Value::array({valid("DDDD", "QVXAlgorithmRsa4096")})}});
  const auto configured = QVXPinInfo::domainPins();
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->at(0)->hashString(), "DDDD");

  // A valid name has at least two labels and no empty one, so a leading, trailing or doubled dot
  // fails.
  const std::vector<std::pair<std::string, bool>> domains = {
      {"example.com", true}, {"a.b.c", true}, {"example", false}, {"", false},
      {".example.com", false}, {"example..com", false}, {"example.", false}};
  for (const auto& [name, ok] : domains) EXPECT_EQ(QVXPinInfo::isDomainNameValid(name), ok) << name;
  // A boolean true and the text YES count as true; the number 0 and a value of an unrelated type
  // give false.
  EXPECT_TRUE(QVXPinInfo::parseAllowSubdomains(Value(true)));
  EXPECT_TRUE(QVXPinInfo::parseAllowSubdomains(Value("YES")));
  EXPECT_FALSE(QVXPinInfo::parseAllowSubdomains(Value(0)));
  EXPECT_FALSE(QVXPinInfo::parseAllowSubdomains(Value::array({})));
}

TEST_F(CertManagerTest, PinnedBeaconsOverTLS) {
  auto peer = TestPeer::https(chain_->chainPem, chain_->leafKeyPem);
  setProperties({{"QVXBeaconURL", Value(peer->baseURL() + "/mbeacon")}});
  // The root stays trusted for both halves of the test, so the pin alone decides between success
  // and cancellation.
  platform::SecTrustAddTestAnchor(chain_->root());
  makeManager();
  manager_->setInitialConnection(false);

  globals_->setDomainPins({pin(publicKeyPin(chain_->intermediateDer), 2)});
  peer->enqueue({.status = 200, .body = "ok"});
  EXPECT_TRUE(manager_->sendDataMessageForSession(session_, "a=1", false)->success());
  ASSERT_EQ(peer->requests().size(), 1u);
  EXPECT_EQ(peer->requests()[0].inflatedBody, "a=1");

  // A new connection whose server key matches no pin is cancelled: the session is suspended.
  manager_.reset();
  globals_->setDomainPins({pin(publicKeyPin(other_->intermediateDer), 2)});
  // A second peer means a new connection and so a new TLS handshake. A connection kept open from
  // the first half would raise no challenge, and the changed pins would go untested.
  auto fresh = TestPeer::https(chain_->chainPem, chain_->leafKeyPem);
  setProperties({{"QVXBeaconURL", Value(fresh->baseURL() + "/mbeacon")}});
  makeManager();
  const auto result = manager_->sendDataMessageForSession(session_, "a=2", false);
  // Cancelling the challenge surfaces as the URL error -999, which is treated as a communication
  // error.
  EXPECT_EQ(result->statusCode(), -999);
  EXPECT_TRUE(result->commError());
  EXPECT_EQ(controller_->codes(controller_->priority),
            std::vector<int32_t>{QVXDirectiveCommSuspendSession});
  // The refusal comes during the handshake, so the message a=2 must not reach the server.
  EXPECT_TRUE(fresh->requests().empty());
  EXPECT_EQ(logLines("primary key hash check failed").size(), 1u);
}

}  // namespace
}  // namespace qvx::testing
