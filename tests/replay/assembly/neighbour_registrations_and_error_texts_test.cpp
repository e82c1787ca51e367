// The rage-tap handler and the gesture fan-out as the replay registry hands them out, and the
// texts of the masking-validator and beacon-writer errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/values/ns_error.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_validator_error.h"
#include "replay/QuorvaneSessionReplay/storage/rage_taps_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/errors/rage_tap_handler.h"
#include "tests/replay/assembly/fresh_registry.h"

namespace qvx::replay {
namespace neighbour_registrations_test {

using fresh_registry::inFreshRegistry;

// The first block asks twice in sequence, the second from eight threads at once. Sequential calls
// alone would not notice two threads that each find no handler yet and both build one.
TEST(NeighbourRegistrationsTest, TheRageTapListenerIsOneHandlerWithAFactoryOfItsOwn) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const auto first = assembly.makeRageTapListener();
    const auto second = assembly.makeRageTapListener();
    EXPECT_EQ(first, second);
    // The registry hands out the listener interface, so the cast is needed to reach the factory
    // and also proves the concrete type.
    const auto handler = std::dynamic_pointer_cast<RageTapHandler>(first);
    ASSERT_TRUE(handler);
    // Made once, for this handler alone: nobody else holds it.
    EXPECT_EQ(handler->rageTapsOperationFactory().use_count(), 1);
  });
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    // Sized before any thread starts, so each thread writes its own element and the vector never
    // reallocates. That is why no lock is needed.
    std::vector<std::shared_ptr<RageTapListener>> found(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // The index is captured by value because the loop changes it while threads may still be
      // starting. The rest can go by reference, since all threads are joined before this scope
      // ends.
      threads.emplace_back([&, i] { found[i] = assembly.makeRageTapListener(); });
    }
    for (auto& thread : threads) thread.join();
    // Eight equal pointers collapse into one entry. Eight null pointers would do so too, which the
    // assertion on the handler rules out.
    const std::set<std::shared_ptr<RageTapListener>> distinct(found.begin(), found.end());
    EXPECT_EQ(distinct.size(), 1u);
    const auto handler = std::dynamic_pointer_cast<RageTapHandler>(found.front());
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->rageTapsOperationFactory().use_count(), 1);
  });
}

TEST(NeighbourRegistrationsTest, TheGestureFanOutHoldsItsListenersWeakly) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const auto fanOut = assembly.proxyGestureEvents();
    EXPECT_EQ(fanOut, assembly.proxyGestureEvents());
    EXPECT_TRUE(fanOut->allListeners().empty());
    auto held = std::make_shared<GestureEventsListener>();
    fanOut->addListener(held);
    // Adding the same listener again must not list it twice. Of the three adds only one entry
    // remains: the repeat is dropped, and the temporary in the next statement is destroyed as soon
    // as that statement ends.
    fanOut->addListener(held);
    fanOut->addListener(std::make_shared<GestureEventsListener>());  // nobody holds it
    const auto listeners = fanOut->allListeners();
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners.front(), held);
  });
}

TEST(ErrorTextsTest, EveryCaseHasItsTextAndNothingElse) {
  struct Row {
    ReplayError error;
    std::string text;
  };
  using M = MaskingValidatorError;
  using B = BeaconSerializerError;
  // Rows must stay grouped by error type and in the order of their codes, because the loop derives
  // the expected code from the position.
  const std::vector<Row> rows = {
      {M::error(M::containsDefaultMaskingKey), "View contains default masking key"},
      {M::error(M::containsReactNativeMaskingNativeID),
       "View contains React Native masking nativeID"},
      {M::error(M::containsNonMaskedKey), "View contains non-masked key"},
      {M::error(M::containsMaskedKey), "View contains masked key"},
      {M::error(M::maskedView), "View type is masked"},
      {M::error(M::maskedLayer), "Layer type is masked"},
      {B::error(B::nonUtf8CharacterError), "Failed to serialize beacon due to a non utf8 character"},
      {B::error(B::emptySession), "Session without events"},
      {B::error(B::sessionDataError), "Session Dictionary is not a valid JSON"},
      {B::error(B::noDataError), "Beacon is empty"},
      {B::error(B::noBeacon), "No Beacon created"},
      {B::error(B::invalidMaxBeaconSize), "Max beacon size is smaller than header size"},
      {B::error(B::unsplittableBeacon), "Beacon cannot be splitted"},
  };
  // Counts from 0 within each error type. The masking errors run from 0 to 5, then the change of
  // enum name resets the count, and the beacon errors run from 0 to 6.
  std::int64_t expectedCode = 0;
  std::string previousName;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    if (row.error.enumName() != previousName) expectedCode = 0;
    previousName = row.error.enumName();
    EXPECT_EQ(row.error.code(), expectedCode++);
    EXPECT_EQ(row.error.description(), row.text);
    // Only the localized description: no failure reason, recovery suggestion or help anchor.
    const auto info = row.error.toNSError().userInfo();
    EXPECT_EQ(info.size(), 1u);
    EXPECT_EQ(info.at(platform::NSLocalizedDescriptionKey).asString(), row.text);
  }
}

}  // namespace neighbour_registrations_test
}  // namespace qvx::replay
