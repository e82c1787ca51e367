// The loopback peer keeps its port to itself: it takes no port another socket listens on, and no
// other socket joins the port it listens on, whatever options that socket sets. Two processes on
// one port would have the kernel split the connections between them, so each would miss requests
// meant for it.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"

namespace {

using qvx::testing::CertificateChain;
using qvx::testing::TestPeer;

// A TCP socket that tries to listen at 127.0.0.1:`port` (0: a free one) with SO_REUSEADDR and,
// when asked, SO_REUSEPORT, as a server library may set them.
class ListeningSocket {
 public:
  ListeningSocket(int port, bool reusePort) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (reusePort) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~ListeningSocket() { ::close(fd_); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  bool listening() const { return listening_; }
  int port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  int fd_;
  bool listening_ = false;
};

TEST(LoopbackPeerPortTest, APeerTakesNoPortThatAnotherSocketListensOn) {
  for (const bool reusePort : {false, true}) {
    SCOPED_TRACE(reusePort ? "the holder sets SO_REUSEPORT" : "the holder sets SO_REUSEADDR");
    ListeningSocket holder(0, reusePort);
    ASSERT_TRUE(holder.listening());
    EXPECT_THROW(TestPeer::http(holder.port()), std::runtime_error);
  }
  // Another peer holds it: the case of two programs that both start a peer at one port.
  const auto first = TestPeer::http();
  EXPECT_THROW(TestPeer::http(first->port()), std::runtime_error);
}

TEST(LoopbackPeerPortTest, NoSocketJoinsThePortAPeerListensOn) {
  const auto chain = CertificateChain::make();
  const auto plain = TestPeer::http();
  const auto secure = TestPeer::https(chain.chainPem, chain.leafKeyPem);
  for (const TestPeer* peer : {plain.get(), secure.get()}) {
    for (const bool reusePort : {false, true}) {
      SCOPED_TRACE(std::string(peer->isHTTPS() ? "https" : "http") +
                   (reusePort ? ", SO_REUSEPORT" : ", SO_REUSEADDR"));
      const ListeningSocket joiner(peer->port(), reusePort);
      EXPECT_FALSE(joiner.listening());
    }
  }
}

}  // namespace
