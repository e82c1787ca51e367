#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The server library is a prebuilt shared object without thread-sanitizer instrumentation: its
// atomics and inline locking are invisible to the sanitizer, which then reports its internal
// hand-overs as races. Its interceptor calls are left out of the reports, and so are those of the
// TLS library below it, which writes an HTTPS peer's sockets that the server library closes
// unseen; our own code stays checked. The peer installs these weakly; a test program with
// suppressions of its own adds them.
#define QVX_TEST_PEER_THREAD_SUPPRESSIONS \
  "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\ncalled_from_lib:libcrypto.so\n"

namespace httplib {
class Server;
}

namespace qvx::testing {

// One replay beacon as the peer read it: every field in the order it came, and the fields by
// meaning. Times are milliseconds since 1970; integers are read big-endian.
struct ReplayBeacon {
  struct Field {
    std::uint16_t tag = 0;
    std::string value;  // the value's bytes as sent (a text or byte string without its length)
  };
  std::vector<Field> fields;

  std::optional<std::uint16_t> protocolVersion;  // tag 0
  std::optional<std::uint8_t> layoutVersion;     // tag 1
  std::optional<std::uint8_t> type;              // tag 2
  std::optional<std::uint64_t> startTime;        // tag 5
  std::optional<std::uint64_t> endTime;          // tag 6
  std::optional<std::string> visitorId;          // tag 3
  std::optional<std::string> visitId;            // tag 4
  std::optional<std::string> identifier;         // tag 12
  std::optional<std::uint32_t> partIndex;        // tag 7
  std::optional<std::uint32_t> partCount;        // tag 8
  std::optional<std::string> md5;                // tag 9
  std::uint16_t payloadTag = 0;                  // 11 json, 10 image, 0x8300 self-monitoring, 14
  std::string payload;
  std::optional<std::uint16_t> dataVersion;      // tag 13
  std::optional<std::uint8_t> forwardOnly;       // tag 15
  std::optional<std::int64_t> gen3SessionSequenceNumber;  // tag 16
  std::optional<std::string> gen3UserId;         // tag 17
  std::optional<std::string> gen3SessionId;      // tag 18

  // The tags in the order they came.
  std::vector<std::uint16_t> tags() const;
  // Part i of n; a beacon without part tags is 1 of 1.
  std::uint32_t part() const { return partIndex.value_or(1); }
  std::uint32_t parts() const { return partCount.value_or(1); }
};

// Reads a replay beacon as the server does. What a server refuses gives no beacon and a reason in
// `violation`: an unknown tag, a tag out of order (or repeated), a length that runs past the end,
// bytes left over, no tag 15, or not exactly one payload tag (11, 10, 0x8300 or 14).
std::optional<ReplayBeacon> readReplayBeacon(const std::string& body, std::string* violation);

// One request as it arrived at the peer.
struct RecordedRequest {
  std::string requestLine;  // method, raw target and version, e.g. "POST /mbeacon?a=1 HTTP/1.1"
  std::string method;
  std::string target;       // raw, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;         // the bytes as sent
  // Read by the peer from the raw target: "k=v" items split on "&" and "=", percent-decoded
  // ("+" stays "+"); a key without "=" has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> queryItems;
  // The inflated body of a "Content-Encoding: gzip" request (CRC-32 and length checked); none
  // for other requests and for a broken one (answered 400).
  std::optional<std::string> inflatedBody;
  bool badGzip = false;
  // Event requests ("ty=mb" in the query): what the peer found wrong with the request (answered
  // 400, using no scripted answer), and for a POST the body inflated from its zlib stream.
  bool isEventRequest = false;
  std::vector<std::string> violations;
  std::optional<std::string> inflatedEventBody;
  // Replay beacons (a POST with "type=m" and "pt=2" in the query and an
  // "application/octet-stream" body): the beacon as read; a beacon the peer cannot read has none
  // and its reason in `violations` (answered 400, using no scripted answer).
  bool isReplayBeacon = false;
  std::optional<ReplayBeacon> replayBeacon;

  // The first header of that name (case-insensitive); none when absent.
  std::optional<std::string> header(const std::string& name) const;
  std::optional<std::string> query(const std::string& name) const;
};

// What the peer answers to one request.
struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "text/plain";
  // Before answering (real time: the client is what is being tested); stopping the peer ends the
  // wait, so a long delay holds the answer back for as long as a test needs.
  double delaySeconds = 0;
  bool drop = false;        // the connection is closed after the status line and headers
  bool hold = false;        // the answer waits until `releaseHeld()` (or `stop()`)
  // The body goes in chunks, without Content-Length.
  bool chunked = false;
  // When set, the body is `body` (a JSON object) with a "padding" text member that makes it
  // exactly this many bytes long. It is made as it is sent, so any size costs no memory.
  std::size_t paddedTo = 0;
  // When above 0, the headers go at once and the body (with its Content-Length) one byte at a
  // time, this many bytes a second of real time: a server that is never idle and never done.
  // Stopping the peer, or the client going away, ends it.
  double dripBytesPerSecond = 0;

  // A redirect to `location`.
  static ScriptedAnswer redirect(std::string location, int status = 307);
  // `document` padded to `bytes` (see `paddedTo`), as JSON, chunked or with Content-Length.
  static ScriptedAnswer padded(std::string document, std::size_t bytes, bool chunked = false);
  // 200 with a JSON object of 64 KiB (an empty one padded with blanks) dripped at
  // `bytesPerSecond` (see `dripBytesPerSecond`).
  static ScriptedAnswer dripping(double bytesPerSecond);
};

// An HTTP or HTTPS server on 127.0.0.1 (a free port) for tests and the demo. It answers every
// request with the next scripted answer (the default answer once the script is used up), or with
// what its responder answers when one is set, and records it; a request with a broken gzip body
// is answered 400 and uses no scripted answer.
class TestPeer {
 public:
  static std::unique_ptr<TestPeer> http();
  // At the given port of 127.0.0.1 (0: a free one); throws when it cannot listen there.
  static std::unique_ptr<TestPeer> http(int port);
  // `chainPem`: the server's certificate followed by its intermediates.
  static std::unique_ptr<TestPeer> https(const std::string& chainPem, const std::string& keyPem);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  int port() const { return port_; }
  bool isHTTPS() const { return https_; }
  // "http://127.0.0.1:<port>" or "https://localhost:<port>".
  std::string baseURL() const;

  void enqueue(ScriptedAnswer answer);
  // Replay beacons take their answers from a script of their own; once it is used up a replay
  // beacon is answered 200 "{}" (application/json). Other requests keep the shared script and
  // the default answer.
  void enqueueReplay(ScriptedAnswer answer);
  // With false, replay beacons are ordinary requests (not read, the shared script): for tests of
  // the upload connection itself, which sends any bytes.
  void setReadsReplayBeacons(bool reads);
  // Replaces the default answer. Until one is set, event requests are answered 200 with a
  // version 4 document that switches the event pipeline on for the request's "ai", and other
  // requests 200 with an empty text body.
  void setDefaultAnswer(ScriptedAnswer answer);
  // From now on every request is answered by `responder` (called on the server's threads, one
  // call per request, never under the peer's lock); script and default answer are not used.
  using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;
  void setResponder(Responder responder);
  // Redirect mode: from now on every request is answered `status` with a Location of the same
  // target (path and query) at `other` (another peer, so another origin), which records what
  // reaches it. A responder: script and default answer are not used.
  void redirectEveryRequestTo(const TestPeer& other, int status = 307);
  // Lets every answer held so far go.
  void releaseHeld();
  // With false, requests() keeps each request without its bodies (a responder still sees them):
  // for runs that send more than memory should hold.
  void setKeepsBodies(bool keeps);

  std::vector<RecordedRequest> requests() const;
  // From now on every request is also written, exactly as it arrived (request line with its raw
  // target, headers, the body as sent), to a file of its own in `folder` ("request-001.http", ...).
  void setRecordFolder(std::string folder);
  // Waits (at most `seconds` of real time) until `count` requests have been recorded.
  bool waitForRequests(std::size_t count, double seconds = 10) const;
  // The body bytes dripped so far (ScriptedAnswer::dripBytesPerSecond), over every answer.
  std::size_t drippedBytes() const;
  // Waits (at most `seconds` of real time) until `count` body bytes have been dripped.
  bool waitForDrippedBytes(std::size_t count, double seconds = 10) const;
  // Stops listening and joins the server thread; also done by the destructor.
  void stop();

 private:
  TestPeer(std::unique_ptr<httplib::Server> server, bool https);
  void start();

  std::unique_ptr<httplib::Server> server_;
  bool https_;
  int port_ = 0;
  std::string recordFolder_;
  bool keepsBodies_ = true;
  std::thread thread_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::deque<ScriptedAnswer> script_;
  std::deque<ScriptedAnswer> replayScript_;
  bool readsReplayBeacons_ = true;
  std::optional<ScriptedAnswer> defaultAnswer_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
  std::uint64_t releases_ = 0;
  std::size_t drippedBytes_ = 0;
  bool stopping_ = false;
};

// "%XY" escapes decoded; a "%" not followed by two hex digits stays as it is and sets `broken`.
std::string percentDecoded(const std::string& text, bool* broken = nullptr);

// The whole body of `ScriptedAnswer::padded(document, bytes)`, as the peer sends it.
std::string paddedBody(const std::string& document, std::size_t bytes);

// The version 4 configuration the peer answers event requests with by default.
std::string enabledEventConfig(const std::string& applicationId);

// What is wrong with an event request (the rules of the event protocol); none for a sound one.
// A POST's inflated body goes to `inflatedBody`.
std::vector<std::string> eventRequestViolations(const RecordedRequest& request,
                                                std::optional<std::string>* inflatedBody);

// Whether an inflated event body is one JSON object with "data_version" 1 and "data" an object
// holding an "events" array (of repeated keys the last counts).
bool isEventBodyFrame(const std::string& body);

// The replay beacons among `requests`, in arrival order.
std::vector<ReplayBeacon> replayBeaconsOf(const std::vector<RecordedRequest>& requests);

// The payload of the beacon `identifier`, its parts joined in part order; none unless every part
// 1..n arrived exactly once.
std::optional<std::string> joinedReplayPayload(const std::vector<RecordedRequest>& requests,
                                               const std::string& identifier);

// A loopback port that refuses connections (bound once, never listened on).
int refusedLoopbackPort();

// Inflates a gzip member (header, deflate data, CRC-32 and length trailer, nothing after it).
std::optional<std::string> gunzip(const std::string& data);

}  // namespace qvx::testing
