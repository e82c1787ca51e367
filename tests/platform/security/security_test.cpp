/*
 * Checks certificate parsing, trust evaluation and the key item store against generated
 * certificate chains. One RSA chain and one with default options are made once for the suite and
 * only read by the tests, while each trust object is built anew. Whether a chain is trusted
 * depends on three inputs that the tests vary: the anchors, the host in the policy and the
 * platform clock.
 */
#include <gtest/gtest.h>

#include "platform/security/sec_key.h"
#include "platform/security/sec_trust.h"
#include "platform/time/manual_clock.h"
#include "tests/support/test_certificates.h"

// Scripted answers and options are written with designated initializers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {
namespace {

using qvx::testing::CertificateChain;

class SecurityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new CertificateChain(CertificateChain::make({.keyKind = CertificateChain::KeyKind::rsa2048}));
    ec_ = new CertificateChain(CertificateChain::make());
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete ec_;
  }
  // Test anchors are not tied to one trust object, so any left behind would change the outcome of
  // later tests.
  void TearDown() override { SecTrustRemoveTestAnchors(); }

  // Passes only the leaf and the intermediate, so trust depends on an anchor supplying the root.
  // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  static SecTrustRef trustFor(const CertificateChain& chain, std::optional<std::string> host) {
    SecTrustRef trust;
    EXPECT_EQ(SecTrust::create({chain.leaf(), chain.intermediate()},
                               SecPolicyCreateSSL(true, std::move(host)), &trust),
              errSecSuccess);
    return trust;
  }

  static inline CertificateChain* rsa_ = nullptr;
  static inline CertificateChain* ec_ = nullptr;
};

TEST_F(SecurityTest, CertificatesFromDERAndTheirParts) {
  auto leaf = ec_->leaf();
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->subjectSummary(), "localhost");
  EXPECT_EQ(ec_->root()->subjectSummary(), "Quorvane Test Root");
  EXPECT_EQ(leaf->data(), ec_->leafDer);
  // Raw key bytes are the SubjectPublicKeyInfo without its fixed header.
  for (const auto* chain : {ec_, rsa_}) {
    const Bytes spki = qvx::testing::subjectPublicKeyInfo(chain->leafDer);
    const Bytes raw = chain->leaf()->publicKeyBytes();
    // The header length depends on the key type, since the algorithm identifier and the DER length
    // fields before the key bits differ.
    const std::size_t header = chain == ec_ ? 26 : 24;
    ASSERT_EQ(spki.size(), header + raw.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), spki.begin() + static_cast<long>(header)));
  }
  EXPECT_EQ(rsa_->leaf()->keySizeInBits(), 2048);

  Bytes trailing = ec_->leafDer;
  trailing.push_back(0);
  // Rejected are empty input, a sequence whose length promises 3 bytes but has 1, and a whole
  // certificate followed by one extra byte.
  for (const Bytes& bad : {Bytes{}, Bytes{0x30, 0x03, 0x01}, trailing}) {
    EXPECT_FALSE(SecCertificate::createWithData(bad));
  }
}

TEST_F(SecurityTest, TrustOutcomes) {
  SecTrustAddTestAnchor(ec_->root());
  SecTrustResultType result{};
  auto trusted = trustFor(*ec_, "localhost");
  ASSERT_EQ(trusted->evaluate(&result), errSecSuccess);
  // `unspecified` is a success result: the chain is valid and no explicit user setting was
  // involved.
  EXPECT_EQ(result, SecTrustResultType::unspecified);
  ASSERT_EQ(trusted->certificateCount(), 3u);  // leaf first, then up to the root
  EXPECT_EQ(trusted->certificateAtIndex(0)->data(), ec_->leafDer);
  EXPECT_EQ(trusted->certificateAtIndex(2)->data(), ec_->rootDer);

  auto wrongHost = trustFor(*ec_, "example.com");
  EXPECT_FALSE(wrongHost->evaluateWithError());
  EXPECT_EQ(wrongHost->lastFailure(), SecTrustFailure::hostMismatch);

  // Other roots as the only anchors: untrusted. The right root as an extra anchor: trusted.
  auto onlyOther = trustFor(*ec_, "localhost");
  // The matching root is still registered as a test anchor here, yet anchors set on the trust
  // itself take its place, so evaluation fails.
  onlyOther->setAnchorCertificates({rsa_->root()});
  EXPECT_FALSE(onlyOther->evaluateWithError());
  EXPECT_EQ(onlyOther->lastFailure(), SecTrustFailure::untrusted);
  // With the test anchors gone, the failure just below shows that nothing else vouches for this
  // chain. The later success must then come from the extra anchor, and the same trust object is
  // evaluated again after the change.
  SecTrustRemoveTestAnchors();
  auto extra = trustFor(*ec_, "localhost");
  EXPECT_FALSE(extra->evaluateWithError());
  extra->setAnchorCertificates({ec_->root()});
  extra->setAnchorCertificatesOnly(false);
  EXPECT_TRUE(extra->evaluateWithError());
  // The basic X.509 policy checks no host.
  SecTrustRef basic;
  ASSERT_EQ(SecTrust::create({ec_->leaf(), ec_->intermediate()}, SecPolicyCreateBasicX509(), &basic),
            errSecSuccess);
  basic->setAnchorCertificates({ec_->root()});
  EXPECT_TRUE(basic->evaluateWithError());
}

TEST_F(SecurityTest, EvaluatesAtThePlatformClocksTime) {
  SecTrustAddTestAnchor(ec_->root());
  ScopedManualClock clock;
  clock->advance(400 * 86400.0);  // past the leaf's end
  auto expired = trustFor(*ec_, "localhost");
  EXPECT_FALSE(expired->evaluateWithError());
  EXPECT_EQ(expired->lastFailure(), SecTrustFailure::expired);
  // The clock stands 400 days ahead, so going back 402 days lands two days before the test's
  // starting time.
  clock->setWallTime(clock->wallTime() - 402 * 86400.0);  // before its start
  auto early = trustFor(*ec_, "localhost");
  EXPECT_FALSE(early->evaluateWithError());
  EXPECT_EQ(early->lastFailure(), SecTrustFailure::notYetValid);
}

TEST_F(SecurityTest, KeyStoreAddsDeletesAndFailsOnRequest) {
  auto key = SecCertificateCopyKey(ec_->leaf());
  Bytes data;
  ASSERT_EQ(SecItemAdd({.applicationTag = "tag", .key = key, .returnData = true}, &data),
            errSecSuccess);
  EXPECT_EQ(data, ec_->leaf()->publicKeyBytes());
  // The tag identifies the item, so a second add under it is refused until the first is deleted.
  EXPECT_EQ(SecItemAdd({.applicationTag = "tag", .key = key}, nullptr), errSecDuplicateItem);
  EXPECT_EQ(SecItemDelete("tag"), errSecSuccess);
  EXPECT_EQ(SecItemDelete("tag"), errSecItemNotFound);
  SecItemSetFailureStatus(-34018);
  EXPECT_EQ(SecItemAdd({.applicationTag = "tag", .key = key}, nullptr), -34018);
  // The forced status stays until it is reset, so it is cleared before the lookup. The lookup then
  // shows that the failed add stored nothing.
  SecItemSetFailureStatus(errSecSuccess);
  EXPECT_EQ(SecItemCopyMatching("tag", nullptr), errSecItemNotFound);
}

}  // namespace
}  // namespace platform
