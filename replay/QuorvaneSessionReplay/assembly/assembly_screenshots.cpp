/*
 * Wires the objects that capture screenshots and decide what may appear in them. A shared object
 * comes as a pair of methods: the accessor asks SingletonScopeContainer for the type and hands it
 * a lambda, and the matching make method does the construction. Validators bypass the container
 * and are built on request. Control enters at eventTracker(), whose make method gathers the
 * validators, the helpers below and the worker, storage factory and scheduler wired in the sibling
 * sources. Nothing that the tracker needs may ask for the tracker in turn, or construction would
 * recurse.
 */
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"

#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"
#include "replay/QuorvaneSessionReplay/screenshots/screenshot_debug_tool.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"

// The registrations of the screenshots.
//
//   EventTracker                   the capture engine: snapshot, masks, JPEG, store
//   ImageDataSourceProtocol        ImageDataSource: the screenshots of the session
//   ValidationProtocol             the screenshotable and not-masked validators (made anew)
//   VisibleViewControllersDataSource
//                                  the view controllers on screen
//   DominantColorProtocol          the colour of a masked view (colour masking)
//   ScreenshotDebugTool            frames and masks drawn for debugging
//   OcclusionHitTest               whether a view is hidden behind others

namespace qvx::replay {

// Returns a new object per call. The tracker, the bounds rule and the debug tool take the member
// imageDataSource_ instead, so that they share one source; an object made by a separate call here
// would not be theirs.
std::shared_ptr<ImageDataSourceProtocol> Assembly::makeImageDataSource() {
  return std::make_shared<ImageDataSource>();
}

std::shared_ptr<EventTracker> Assembly::eventTracker() {
  return SingletonScopeContainer::getOrRegister<EventTracker>(
      [this] { return makeEventTracker(); });
}

std::shared_ptr<EventTracker> Assembly::makeEventTracker() {
  // The collaborators are obtained in the registration's order, then set.
  EventTracker::Fields fields;
  // Copies the pointer as it stands at this moment, so the member must be set before the tracker
  // is built; assigning it later does not reach an existing tracker.
  fields.imageDataSource = imageDataSource_;
  fields.trackingConfiguration = configurationController();
  fields.screenshotableValidator = makeScreenshotableValidator();
  fields.workable = worker();
  fields.trackEventOperationFactory = trackEventOperationFactory();
  fields.visibleViewControllersDS = visibleViewControllersDataSource();
  fields.screenshotDebugTool = screenshotDebugTool();
  fields.dominantColor = dominantColor();
  fields.occlusionHitTest = occlusionHitTest();
  fields.scheduler = scheduler();
  fields.sessionReplayFlagsProvider = sessionReplayFlagsProvider();
  // Fixed to false at construction, without consulting the flags provider. The occlusionHitTest
  // field above is filled regardless of this value.
  fields.useOcclusionHitTestImplementation = false;
  // Passed as a factory, not an object, so that the tracker can ask for a validator with fresh
  // rules. The lambda holds a raw this, so the Assembly must outlive the tracker's use of it.
  fields.makeNotMaskedValidator = [this] { return makeNotMaskedValidator(); };
  fields.maskListDataSource = configurationController();
  return std::make_shared<EventTracker>(std::move(fields));
}

// Builds two groups under one outer Validator: masking, for the view and its parents, and
// visibility, which covers the window, the screen bounds and transparency.
std::shared_ptr<ValidationProtocol> Assembly::makeScreenshotableValidator() {
  const auto notMasked = makeNotMaskedValidator();
  using Validations = std::vector<std::shared_ptr<ValidationProtocol>>;
  // The parent rule receives a copy() of the validator, while the group keeps the original as its
  // first entry. Both descend from a single makeNotMaskedValidator() call, so they start from the
  // same rule list.
  auto notMaskedGroup = std::make_shared<Validator>(Validations{
      notMasked, std::make_shared<ParentViewScreenshotableRule>(
                     notMasked->copy(), std::make_shared<NonTransparentValidationRule>())});
  auto windowGroup = std::make_shared<Validator>(
      Validations{std::make_shared<NotNilWindowValidationRule>(),
                  std::make_shared<IsInsideScreenBoundsValidationRule>(imageDataSource_),
                  std::make_shared<NonTransparentValidationRule>()});
  return std::make_shared<Validator>(
      Validations{std::move(notMaskedGroup), std::move(windowGroup)});
}

// The flavor is read on each call. For "rn" the list has six rules, with the native ID rule in
// third place; for other flavors it has five, and the masked key rule comes third.
std::shared_ptr<ValidationProtocol> Assembly::makeNotMaskedValidator() {
  const bool reactNative = SessionReplayFlagsProvider{}.filteredFlavor() == "rn";
  // The controller answers for whichever masking configuration is current at each check.
  const std::shared_ptr<ConfigurationController> controller = configurationController();
  std::vector<std::shared_ptr<ValidationProtocol>> rules{
      std::make_shared<NotSecureInputViewRule>(),
      std::make_shared<NotContainsDefaultMaskingKeyRule>()};
  if (reactNative) rules.push_back(std::make_shared<NotContainsReactNativeNativeIDRule>());
  rules.push_back(std::make_shared<NotContainsMaskedKeyRule>(controller));
  rules.push_back(std::make_shared<NotContainsNonMaskedKeyRule>(controller));
  rules.push_back(std::make_shared<NotMaskedViewRule>(controller));
  return std::make_shared<Validator>(std::move(rules));
}

std::shared_ptr<VisibleViewControllersDataSource> Assembly::visibleViewControllersDataSource() {
  return SingletonScopeContainer::getOrRegister<VisibleViewControllersDataSource>(
      [this] { return makeVisibleViewControllersDataSource(); });
}

// The flag is consulted only while building, so a later change of the flag does not replace an
// instance that the container already holds.
std::shared_ptr<VisibleViewControllersDataSource> Assembly::makeVisibleViewControllersDataSource() {
  if (sessionReplayFlagsProvider().shouldUseNewVcImplementation()) {
    return std::make_shared<NewVisibleViewControllersDataSourceImpl>();
  }
  return std::make_shared<VisibleViewControllersDataSourceImpl>();
}

std::shared_ptr<DominantColorProtocol> Assembly::dominantColor() {
  return SingletonScopeContainer::getOrRegister<DominantColorProtocol>(
      [this] { return makeDominantColor(); });
}

// Registers the chosen object a second time, under its concrete type, inside the factory that
// dominantColor() passes for the protocol type. The container therefore has to allow a nested
// getOrRegister call while a factory runs. The flavor picks the class during construction: "rn"
// gives ReactNativeDominantColor, other values give DominantColor.
std::shared_ptr<DominantColorProtocol> Assembly::makeDominantColor() {
  if (SessionReplayFlagsProvider{}.filteredFlavor() == "rn") {
    return SingletonScopeContainer::getOrRegister<ReactNativeDominantColor>(
        [] { return std::make_shared<ReactNativeDominantColor>(); });
  }
  return SingletonScopeContainer::getOrRegister<DominantColor>(
      [] { return std::make_shared<DominantColor>(); });
}

std::shared_ptr<ScreenshotDebugTool> Assembly::screenshotDebugTool() {
  return SingletonScopeContainer::getOrRegister<ScreenshotDebugTool>(
      [this] { return makeScreenshotDebugTool(); });
}

std::shared_ptr<ScreenshotDebugTool> Assembly::makeScreenshotDebugTool() {
  return std::make_shared<ScreenshotDebugToolImpl>(imageDataSource_, sessionReplayFlagsProvider());
}

std::shared_ptr<OcclusionHitTest> Assembly::occlusionHitTest() {
  return SingletonScopeContainer::getOrRegister<OcclusionHitTest>(
      [this] { return makeOcclusionHitTest(); });
}

std::shared_ptr<OcclusionHitTest> Assembly::makeOcclusionHitTest() {
  return std::make_shared<OcclusionHitTest>();
}

}  // namespace qvx::replay
