/*
 * Tests the chain of modifiers that can change or drop a web request event. setHandler returns an
 * id, removeHandler takes that id, and modify passes the attributes through the modifiers in the
 * order they were added, each working on the result of the one before. An empty answer or an
 * exception ends the run and drops the event.
 */
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

class ModifyWebRequestEventHandlerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  ModifyWebRequestEventHandler handlers{
      Dispatching::serial(ModifyWebRequestEventHandler::kQueueLabel), logger};
  const ValueDict input{{"url.full", "https://h/"}};
};

TEST_F(ModifyWebRequestEventHandlerTest, RunsTheModifiersInOrderUntilOneDrops) {
  // With no modifiers the input comes back unchanged, and a null context is allowed.
  EXPECT_EQ(handlers.modify(input, nullptr), input);

  std::vector<std::string> calls;
  const std::string a = handlers.setHandler([&](const ValueDict& d, const WebRequestEventContext*) {
    calls.push_back("A");
    ValueDict changed = d;
    changed["a"] = 1;
    return std::optional<ValueDict>(changed);
  });
  const std::string b = handlers.setHandler([&](const ValueDict& d, const WebRequestEventContext*) {
    // Finding "a" here proves that this modifier got A's result and not the original input.
    calls.push_back(d.contains("a") ? "B after A" : "B");
    ValueDict changed = d;
    changed["b"] = 2;
    return std::optional<ValueDict>(changed);
  });
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    // The length of a UUID in text form, with its letters in capitals.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
  }
  const auto both = handlers.modify(input, nullptr);
  EXPECT_EQ(both->at("b"), Value(2));
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B after A"}));

  // An id that is not known is ignored and leaves the others in place.
  handlers.removeHandler("unknown");
  handlers.removeHandler(a);
  calls.clear();
  EXPECT_FALSE(handlers.modify(input, nullptr)->contains("a"));
  EXPECT_EQ(calls, std::vector<std::string>{"B"});

  const std::string drop = handlers.setHandler(
      [](const ValueDict&, const WebRequestEventContext*) { return std::optional<ValueDict>(); });
  handlers.setHandler([&](const ValueDict& d, const WebRequestEventContext*) {
    calls.push_back("after drop");
    return std::optional<ValueDict>(d);
  });
  EXPECT_FALSE(handlers.modify(input, nullptr));
  // The first "B" is left from the run before. This run added one more and stopped at the drop.
  EXPECT_EQ(calls, (std::vector<std::string>{"B", "B"}));
  handlers.removeHandler(drop);
}

TEST_F(ModifyWebRequestEventHandlerTest, AModifierMayRemoveItselfAndAThrowDropsTheEvent) {
  std::string self;
  int runs = 0;
  // Captures self by reference, because the id is assigned only after setHandler returns. Removing
  // a modifier from inside modify must neither block on the serial queue nor spoil the run in
  // progress.
  self = handlers.setHandler([&](const ValueDict& d, const WebRequestEventContext*) {
    ++runs;
    handlers.removeHandler(self);
    return std::optional<ValueDict>(d);
  });
  EXPECT_EQ(handlers.modify(input, nullptr), input);
  EXPECT_EQ(handlers.modify(input, nullptr), input);
  EXPECT_EQ(runs, 1);

  const std::string thrower = handlers.setHandler(
      [](const ValueDict&, const WebRequestEventContext*) -> std::optional<ValueDict> {
        throw std::runtime_error("boom");
      });
  EXPECT_FALSE(handlers.modify(input, nullptr));
  EXPECT_EQ(logger->lines(),
            std::vector<std::string>{"warning: Web request event modifier " + thrower +
                                     " threw; the event is dropped"});
}

}  // namespace
}  // namespace qvx
