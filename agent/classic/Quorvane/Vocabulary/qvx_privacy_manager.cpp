/*
 * Works out the effective privacy state from stored choices. Each getter asks for the opt-in mode
 * first and falls back to a fixed answer when it is off, so stored values count only while it is
 * on. Setters write to the same runtime properties, and some then run the change notifier. The
 * options builder copies a manager's state into a plain value object, which can be edited without
 * touching the manager.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace qvx {

using platform::Value;

QVXPrivacyManager::QVXPrivacyManager(std::shared_ptr<QVXRuntimeProperties> runtimeProperties,
                                     OptInMode isUserOptIn, ChangeNotifier notifyChanged)
    : runtimeProperties_(std::move(runtimeProperties)),
      isUserOptIn_(std::move(isUserOptIn)),
      notifyChanged_(std::move(notifyChanged)) {}

std::shared_ptr<QVXPrivacyManager> QVXPrivacyManager::sharedInstance() {
  // The shared pointer is allocated on the heap and never deleted, so the manager stays usable for
  // late callers while the process exits. Initialization of the local static is thread-safe.
  static const auto& shared =
      *new std::shared_ptr<QVXPrivacyManager>(std::make_shared<QVXPrivacyManager>(
          QVXRuntimeProperties::sharedInstance(),
          [] { return QVXCore::retainedPropertyManager()->isUserOptIn(); },
          [] { QVXCore::dataPrivacyManager()->notifyDataPrivacyChanged(); }));
  return shared;
}

int32_t QVXPrivacyManager::dataCollectionLevel() const {
  // With 0 stored and opt-in mode off, this still returns 2.
  if (!isUserOptIn_()) return QVXDataCollectionUserBehavior;
  return runtimeProperties_->dataCollectionLevel();
}

bool QVXPrivacyManager::allowsPerformanceDataCollection() const {
  // Levels are cumulative: 2 passes this check and the one for user behavior, 1 passes only this
  // one, 0 neither.
  return !isUserOptIn_() || runtimeProperties_->dataCollectionLevel() >= 1;
}

bool QVXPrivacyManager::allowsUserBehaviorDataCollection() const {
  return !isUserOptIn_() || runtimeProperties_->dataCollectionLevel() >= 2;
}

bool QVXPrivacyManager::crashReportingOptedIn() const {
  if (!isUserOptIn_()) return true;
  return QVXValueBool(runtimeProperties_->optInCrashes());
}

bool QVXPrivacyManager::crashedSessionReplayOptedIn() const {
  // Unlike crash reporting, this is off outside opt-in mode, whatever is stored.
  if (!isUserOptIn_()) return false;
  return QVXValueBool(runtimeProperties_->optInCrashReplay());
}

std::optional<bool> QVXPrivacyManager::screenRecordOptedIn() const {
  if (!isUserOptIn_()) return false;
  const Value stored = runtimeProperties_->screenRecordOptedIn();
  if (stored.isNone()) return std::nullopt;
  return QVXValueBool(stored);
}

void QVXPrivacyManager::setDataCollectionLevel(int32_t level) {
  // The level is stored as given, in either mode, and before the notifier runs, so a listener that
  // reads it back finds the new value.
  runtimeProperties_->setDataCollectionLevel(level);
  if (notifyChanged_) notifyChanged_();
}

void QVXPrivacyManager::setCrashReportingOptedIn(bool optedIn) {
  // Leaving here skips the notification too, since nothing changed.
  if (!isUserOptIn_()) return;
  runtimeProperties_->setOptInCrashes(Value(optedIn));
  if (notifyChanged_) notifyChanged_();
}

void QVXPrivacyManager::setCrashedSessionReplayOptedIn(bool optedIn) {
  if (!isUserOptIn_()) return;
  runtimeProperties_->setOptInCrashReplay(Value(optedIn));
}

void QVXPrivacyManager::setScreenRecordOptedIn(std::optional<bool> optedIn) {
  if (!isUserOptIn_()) return;
  // No choice is written as an empty Value instead of false, which keeps undecided apart from
  // declined.
  runtimeProperties_->setScreenRecordOptedIn(optedIn ? Value(*optedIn) : Value());
}

std::shared_ptr<QVXUserOptionsInternal> QVXUserOptionsBuilder::currentOptions(
    const QVXPrivacyManager* manager) {
  // Holds a reference to the shared manager for as long as the raw pointer is used below.
  std::shared_ptr<QVXPrivacyManager> shared;
  if (manager == nullptr) {
    shared = QVXPrivacyManager::sharedInstance();
    manager = shared.get();
  }
  return std::make_shared<QVXUserOptionsInternal>(
      manager->crashReportingOptedIn(), manager->crashedSessionReplayOptedIn(),
      manager->screenRecordOptedIn(), manager->dataCollectionLevel());
}

std::shared_ptr<QVXUserOptionsInternal> QVXUserOptionsBuilder::completeOptionsFrom(
    const QVXUserPrivacyOptions& options) {
  return std::make_shared<QVXUserOptionsInternal>(
      options.crashReportingOptedIn(), options.crashReplayOptedIn(), options.screenRecordOptedIn(),
      options.dataCollectionLevel());
}

platform::ValueDict QVXUserOptionsBuilder::optionsAsDictionary(
    const QVXUserPrivacyOptions& options) {
  const auto screenRecord = options.screenRecordOptedIn();
  return {
      {"crashReportingOptedIn", Value(options.crashReportingOptedIn())},
      {"crashReplayOptedIn", Value(options.crashReplayOptedIn())},
      {"screenRecordOptedIn", screenRecord ? Value(*screenRecord) : Value::null()},
      {"dataCollectionLevel", Value(options.dataCollectionLevel())},
  };
}

}  // namespace qvx
