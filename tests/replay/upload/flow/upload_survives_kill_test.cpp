// A killed app loses no replay data. `demo-app --replay-only` runs as a child process against this
// test's peer: it records taps on two screens and their screenshots, and uploads them. At chosen
// replay beacons the peer holds its answer and the test kills the app with SIGKILL, then starts it
// again in the same home folder: the agent of the next run reports the earlier session (its crash
// notification carries no crash, since SIGKILL leaves no report), and the replay framework turns
// the stored session into jobs and sends them.
//
// Checked on what reached the peer: every tap and screenshot of the first run arrives in a complete
// beacon; a beacon part arrives again only when its earlier arrival was held (the app never saw its
// answer); a tap or screenshot arrives in more than one complete beacon only when every other one
// had a held part; every screenshot's bytes have the MD5 the beacon names; the server refused none.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/md5.h"
#include "tests/support/test_peer.h"

extern char** environ;

namespace qvx::replay::upload_survives_kill_test {

using testing::RecordedRequest;
using testing::ReplayBeacon;
using testing::ScriptedAnswer;

// How long one wait may take at most on a loaded machine; a wait ends as soon as its condition
// holds.
constexpr double kPatienceSeconds = 60.0;
// A run starts the agent and the replay framework and records before its first upload.
constexpr double kRunPatienceSeconds = 2 * kPatienceSeconds;

// The agent's line for its one crash notification of a run, which a SIGKILL leaves empty.
constexpr const char* kCrashEventsLine =
    "posting replay agent notification: QVXCrashEventsNotification, userInfo:{}";

constexpr std::uint16_t kJsonPayload = 11;
constexpr std::uint16_t kImagePayload = 10;

// The server's configuration, as protocol 3: capture on, and screen recording for every session, in
// full. The smallest beacon size the agent accepts (10 KB) splits the app's chunks and screenshots
// into parts.
nlohmann::json classicConfiguration(const std::string& applicationId) {
  return {
      {"appConfig",
       {{"capture", 1},
        {"trafficControlPercentage", 100},
        {"applicationId", applicationId},
        {"replayConfig",
         {{"capture", 1},
          {"isFMSRConfig", true},
          {"trafficControlPercentage", 100},
          {"crashesEnabled", 1},
          {"protocolVersion", 2}}}}},
      {"dynamicConfig", {{"multiplicity", 1}, {"serverId", 1}, {"status", "OK"}}},
      {"zazozaVozivConfig",
       {{"maxBeaconSizeKb", 10},
        {"sendIntervalSec", 120},
        {"sessionTimeoutSec", 600},
        {"maxSessionDurationMins", 360},
        {"maxEventsPerSession", 200},
        {"replayConfig", {{"colorMasking", false}}}}},
      {"timestamp", 1},
  };
}

// The same as protocol 4, the answer to event requests, whose protocol-3 parts the agent applies.
nlohmann::json eventConfiguration(const std::string& applicationId) {
  const nlohmann::json classic = classicConfiguration(applicationId);
  return {
      {"appConfig",
       {{"applicationId", applicationId}, {"capture", true}, {"bp3Config", classic["appConfig"]}}},
      {"environmentConfig",
       {{"maxBeaconSizeKib", 1024},
        {"maxEventSizeKib", 256},
        {"bp3Config", classic["zazozaVozivConfig"]}}},
      {"dynamicConfig", {{"state", "enabled"}, {"bp3Config", classic["dynamicConfig"]}}},
      {"revision", 1},
  };
}

// One part of one replay beacon.
using BeaconPart = std::pair<std::string, std::uint32_t>;

// The monitoring server as this test plays it: configuration answers that make replay sessions
// record in full, 200 "{}" for replay beacons, and at most one held answer at a time, for the
// first replay beacon that the armed rule picks.
class KillTestServer {
 public:
  // Picks the beacon to hold: the beacon and how many replay beacons came before it since the
  // rule was armed.
  using HoldRule = std::function<bool(const ReplayBeacon&, std::size_t before)>;

  KillTestServer() : peer_(testing::TestPeer::http()) {
    peer_->setResponder([this](const RecordedRequest& request) { return answer(request); });
  }
  // The peer stops (and its threads leave answer()) before the members they use go.
  ~KillTestServer() { peer_.reset(); }
  KillTestServer(const KillTestServer&) = delete;
  KillTestServer& operator=(const KillTestServer&) = delete;

  std::string beaconURL() const { return peer_->baseURL() + "/mbeacon"; }

  void arm(HoldRule rule) {
    std::lock_guard guard(lock_);
    rule_ = std::move(rule);
    seenSinceArmed_ = 0;
    heldNow_.reset();
  }

  // The part held since the rule was armed, if any.
  std::optional<BeaconPart> held() const {
    std::lock_guard guard(lock_);
    return heldNow_;
  }

  // Every part whose answer was held, as often as it was.
  std::multiset<BeaconPart> everHeld() const {
    std::lock_guard guard(lock_);
    return everHeld_;
  }

  // Waits until `done` holds, checking it at every request and at least every 0.1 s (for what
  // the child writes); whether it held within `seconds`.
  bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock guard(lock_);
    while (true) {
      guard.unlock();
      if (done()) return true;
      guard.lock();
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      changed_.wait_for(guard, std::chrono::milliseconds(100));
    }
  }

  // Lets held answers go (to a connection whose app is gone).
  void releaseHeld() { peer_->releaseHeld(); }

  std::vector<RecordedRequest> requests() const { return peer_->requests(); }

 private:
  ScriptedAnswer answer(const RecordedRequest& request) {
    ScriptedAnswer reply;
    reply.contentType = "application/json";
    if (request.replayBeacon) {
      reply.body = "{}";
      std::lock_guard guard(lock_);
      const ReplayBeacon& beacon = *request.replayBeacon;
      if (rule_ && !heldNow_ && rule_(beacon, seenSinceArmed_)) {
        heldNow_ = BeaconPart{beacon.identifier.value_or(""), beacon.part()};
        everHeld_.insert(*heldNow_);
        reply.hold = true;
      }
      ++seenSinceArmed_;
    } else if (request.isEventRequest) {
      reply.body = eventConfiguration(request.query("ai").value_or("")).dump();
    } else if (request.query("type") == "m") {
      reply.body = classicConfiguration(request.query("app").value_or("")).dump();
    } else {
      reply.contentType = "text/plain";
    }
    changed_.notify_all();
    return reply;
  }

  std::unique_ptr<testing::TestPeer> peer_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  HoldRule rule_;
  std::size_t seenSinceArmed_ = 0;
  std::optional<BeaconPart> heldNow_;
  std::multiset<BeaconPart> everHeld_;
};

// One run of `demo-app --replay-only` as a child process, its output in a file of its own.
class DemoAppRun {
 public:
  DemoAppRun(const std::string& home, const std::string& beaconURL, int number)
      : log_(logOf(home, number)) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("QVXBeaconURL=", 0) != 0 && text.rfind("QVX_DEMO_HOME=", 0) != 0 &&
          text.rfind("QVXLogLevel=", 0) != 0 && text.rfind("QVX_DEMO_VERBOSE=", 0) != 0) {
        environment.push_back(text);
      }
    }
    environment.push_back("QVXBeaconURL=" + beaconURL);
    environment.push_back("QVX_DEMO_HOME=" + home);
    // Every line, for the checks on the log and for a failure message, in the run's output.
    environment.push_back("QVXLogLevel=ALL");
    environment.push_back("QVX_DEMO_VERBOSE=1");
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = QVX_DEMO_APP;
    std::string mode = "--replay-only";
    char* argv[] = {program.data(), mode.data(), nullptr};
    const int output = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    if (output >= 0) ::close(output);
  }

  ~DemoAppRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  DemoAppRun(const DemoAppRun&) = delete;
  DemoAppRun& operator=(const DemoAppRun&) = delete;

  static std::string logOf(const std::string& home, int number) {
    return home + "-run-" + std::to_string(number) + ".log";
  }

  // Whether run `number` in `home` printed `line` (read from its output file, from any thread).
  static bool printedIn(const std::string& home, int number, const std::string& line) {
    const std::string text = contentsOf(logOf(home, number));
    const std::size_t at = text.find(line + "\n");
    return at != std::string::npos && (at == 0 || text[at - 1] == '\n');
  }

  bool started() const { return pid_ > 0; }

  // How often the output holds `text`.
  std::size_t count(const std::string& text) const {
    const std::string output = contentsOf(log_);
    std::size_t found = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
      ++found;
    }
    return found;
  }

  std::string output() const { return contentsOf(log_); }

  // Whether the child has ended (it is reaped then).
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }

  // Sends `signal` and waits for the end; the wait status.
  int stop(int signal) {
    if (!ended()) {
      ::kill(pid_, signal);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = status;
    }
    return *status_;
  }

  static std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The last lines of the output, for a failure message.
  std::string tail() const {
    const std::string text = output();
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// What a run says it recorded: taps as "x y" and screenshot ids.
struct Recorded {
  std::set<std::string> taps;
  std::set<std::string> screenshots;
};

Recorded recordedBy(const DemoAppRun& run, int number) {
  Recorded recorded;
  std::istringstream lines(run.output());
  const std::string prefix = "recorded run " + std::to_string(number) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix + "tap ", 0) == 0) recorded.taps.insert(line.substr(prefix.size() + 4));
    if (line.rfind(prefix + "screenshot ", 0) == 0) {
      recorded.screenshots.insert(line.substr(prefix.size() + 11));
    }
  }
  return recorded;
}

std::string hex(const platform::MD5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// What reached the peer, beacon by beacon: complete beacons (every part arrived) with their
// payloads joined, and which of them had a part whose answer was held.
struct Delivered {
  // Per tap ("x y") and per screenshot id: the complete beacons carrying it, each with whether a
  // part of it was held.
  std::map<std::string, std::vector<bool>> taps;
  std::map<std::string, std::vector<bool>> screenshots;
  std::vector<std::string> faults;
};

Delivered deliveredTo(const std::vector<RecordedRequest>& requests,
                      const std::multiset<BeaconPart>& held) {
  Delivered delivered;
  std::map<BeaconPart, std::size_t> arrivals;
  std::map<std::string, std::vector<const ReplayBeacon*>> byIdentifier;
  for (const auto& request : requests) {
    if (!request.violations.empty()) {
      delivered.faults.push_back("refused: " + request.violations.front());
    }
    if (!request.replayBeacon) continue;
    const ReplayBeacon& beacon = *request.replayBeacon;
    const BeaconPart part{beacon.identifier.value_or(""), beacon.part()};
    if (++arrivals[part] > 1 + held.count(part)) {
      delivered.faults.push_back("part " + std::to_string(part.second) + " of " + part.first +
                                 " arrived again though its answer was seen");
    }
    byIdentifier[part.first].push_back(&beacon);
  }
  for (const auto& [identifier, parts] : byIdentifier) {
    std::map<std::uint32_t, const ReplayBeacon*> first;
    for (const ReplayBeacon* beacon : parts) first.emplace(beacon->part(), beacon);
    const std::uint32_t count = parts.front()->parts();
    if (first.size() != count || first.begin()->first != 1 || first.rbegin()->first != count) continue;
    std::string payload;
    bool hadHeldPart = false;
    for (const auto& [index, beacon] : first) {
      payload += beacon->payload;
      hadHeldPart = hadHeldPart || held.contains(BeaconPart{identifier, index});
    }
    const ReplayBeacon& head = *first.begin()->second;
    if (head.payloadTag == kImagePayload) {
      const std::string id = head.md5.value_or("");
      const auto digest = hex(platform::md5(std::span(
          reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())));
      if (digest != id) delivered.faults.push_back("screenshot " + id + " has MD5 " + digest);
      delivered.screenshots[id].push_back(hadHeldPart);
    } else if (head.payloadTag == kJsonPayload) {
      const auto document = nlohmann::json::parse(payload, nullptr, false);
      if (document.is_discarded()) {
        delivered.faults.push_back("beacon " + identifier + " holds no JSON");
        continue;
      }
      for (const auto& window : document.value("windows", nlohmann::json::array())) {
        for (const auto& view : window.value("views", nlohmann::json::array())) {
          for (const auto& event : view.value("events", nlohmann::json::array())) {
            if (event.value("type", "") != "touch") continue;
            const std::string tap = std::to_string(event.value("x", -1)) + " " +
                                    std::to_string(event.value("y", -1));
            delivered.taps[tap].push_back(hadHeldPart);
          }
        }
      }
    }
  }
  return delivered;
}

// The replay beacons that reached the peer, one line each, for a failure message.
std::string beaconList(const std::vector<RecordedRequest>& requests) {
  std::string list;
  for (const auto& request : requests) {
    if (!request.replayBeacon) continue;
    const ReplayBeacon& beacon = *request.replayBeacon;
    list += "  payload " + std::to_string(beacon.payloadTag) + " " +
            beacon.identifier.value_or("?").substr(0, 8) + " part " +
            std::to_string(beacon.part()) + "/" + std::to_string(beacon.parts()) + " " +
            std::to_string(beacon.payload.size()) + " bytes " + beacon.visitId.value_or("") +
            (beacon.md5 ? " md5 " + *beacon.md5 : std::string()) + "\n";
  }
  return list;
}

// Whether everything recorded is in a complete beacon.
bool allArrived(const Recorded& recorded, const Delivered& delivered) {
  for (const auto& tap : recorded.taps) {
    if (!delivered.taps.contains(tap)) return false;
  }
  for (const auto& id : recorded.screenshots) {
    if (!delivered.screenshots.contains(id)) return false;
  }
  return true;
}

// What of `recorded` is missing at the peer, and what arrived more than once with every answer
// seen.
std::vector<std::string> lossesAndDuplicates(const Recorded& recorded, const Delivered& delivered) {
  std::vector<std::string> faults = delivered.faults;
  const auto check = [&faults](const std::set<std::string>& wanted,
                               const std::map<std::string, std::vector<bool>>& arrived,
                               const std::string& kind) {
    for (const auto& item : wanted) {
      const auto found = arrived.find(item);
      if (found == arrived.end()) {
        faults.push_back(kind + " " + item + " never arrived");
        continue;
      }
      std::size_t seen = 0;
      for (const bool hadHeldPart : found->second) seen += hadHeldPart ? 0 : 1;
      if (seen > 1) faults.push_back(kind + " " + item + " arrived " + std::to_string(seen) + " times");
    }
  };
  check(recorded.taps, delivered.taps, "tap");
  check(recorded.screenshots, delivered.screenshots, "screenshot");
  return faults;
}

class UploadSurvivesKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("QVX_TEST_TMP");
    folder_ = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
              ("upload-survives-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    home_ = (folder_ / "home").string();
  }

  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(folder_);
  }

  std::unique_ptr<DemoAppRun> start(int number) {
    auto run = std::make_unique<DemoAppRun>(home_, server_.beaconURL(), number);
    EXPECT_TRUE(run->started());
    return run;
  }

  // Arms `rule`, starts run `number` and kills it with SIGKILL as soon as the peer holds a beacon
  // for it; whether that happened.
  bool killAtHeldBeacon(int number, KillTestServer::HoldRule rule, Recorded* recorded = nullptr) {
    server_.arm(std::move(rule));
    auto run = start(number);
    const bool held = server_.waitUntil(
        [&] { return server_.held().has_value() || run->ended(); }, kRunPatienceSeconds);
    EXPECT_TRUE(held && server_.held()) << "run " << number << " had no beacon held\n"
                                        << beaconList(server_.requests()) << run->tail();
    EXPECT_FALSE(run->ended()) << "run " << number << " ended on its own\n" << run->tail();
    // Jobs an earlier run left are uploaded as soon as the replay framework starts, which can be
    // before the agent has finished its own start and told the framework of earlier crashes: the
    // beacon stays held until the agent has said so.
    server_.waitUntil([&] { return run->count(kCrashEventsLine) > 0 || run->ended(); },
                      kRunPatienceSeconds);
    const int status = run->stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << run->tail();
    server_.releaseHeld();
    expectOneCrashEventsNotification(*run);
    if (recorded != nullptr) *recorded = recordedBy(*run, number);
    return held && server_.held();
  }

  // SIGKILL leaves no crash report: every run tells the replay framework once, with no crash, and
  // the framework then turns the sessions of earlier runs into jobs.
  static void expectOneCrashEventsNotification(const DemoAppRun& run) {
    EXPECT_EQ(run.count(kCrashEventsLine), 1u) << run.tail();
  }

  std::filesystem::path folder_;
  std::string home_;
  KillTestServer server_;
};

TEST_F(UploadSurvivesKillTest, KillsDuringTheUploadLoseNoTapAndNoScreenshot) {
  // Run 1: the second beacon of the running session's upload, which starts once the run recorded,
  // is held: the second part of its events.
  Recorded first;
  std::size_t afterRecording = 0;
  ASSERT_TRUE(killAtHeldBeacon(
      1,
      [this, &afterRecording](const ReplayBeacon&, std::size_t) {
        return DemoAppRun::printedIn(home_, 1, "recorded run 1") && ++afterRecording == 2;
      },
      &first));
  ASSERT_FALSE(first.taps.empty());
  ASSERT_FALSE(first.screenshots.empty());

  // Run 2: the earlier session becomes jobs; part 2 of a screenshot in three parts is held.
  ASSERT_TRUE(killAtHeldBeacon(2, [](const ReplayBeacon& beacon, std::size_t) {
    return beacon.payloadTag == kImagePayload && beacon.parts() == 3 && beacon.part() == 2;
  }));

  // Run 3: killed again during the upload of what the earlier runs left.
  ASSERT_TRUE(killAtHeldBeacon(3, [](const ReplayBeacon&, std::size_t before) { return before == 1; }));

  // Run 4 is left alone until everything of the first run and its own recording arrived.
  server_.arm(nullptr);
  auto last = start(4);
  Recorded fourth;
  const bool arrived = server_.waitUntil(
      [&] {
        if (last->ended() || !DemoAppRun::printedIn(home_, 4, "recorded run 4")) return last->ended();
        fourth = recordedBy(*last, 4);
        const Delivered delivered = deliveredTo(server_.requests(), server_.everHeld());
        return allArrived(first, delivered) && allArrived(fourth, delivered);
      },
      kRunPatienceSeconds);
  EXPECT_TRUE(arrived) << beaconList(server_.requests()) << last->tail();
  EXPECT_EQ(last->stop(SIGTERM), 0) << "the app did not end cleanly when told\n" << last->tail();
  expectOneCrashEventsNotification(*last);

  const Delivered delivered = deliveredTo(server_.requests(), server_.everHeld());
  EXPECT_EQ(lossesAndDuplicates(first, delivered), std::vector<std::string>{});
  EXPECT_EQ(lossesAndDuplicates(fourth, delivered), std::vector<std::string>{});
}

}  // namespace qvx::replay::upload_survives_kill_test
