// The event path: location, modifiers and the enrichment pipeline.
#include <utility>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/assembly_user_actions.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Context/view_context_enricher.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider_protocol.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Enrichment/enrichers.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/UserActions/user_action_enricher.h"
#include "agent/ios-core/UserSessions/user_session_enricher.h"
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"

namespace qvx {

namespace {
// Wires the path an event takes through enrichment. getEventEnricher is the root: it collects the
// modifiers for events and web requests, the list from makeEventEnrichers, a validator, the view
// context and the user action controller, and gives the enricher a serial queue. Parts that other
// services also use come from shared accessors, while most enrichers are made fresh for the list.
// The user action controller enters twice, directly and through UserActionEnricher, and both times
// it is the same instance.
constexpr std::int64_t kFieldLimit = 50;
}  // namespace

std::shared_ptr<GeolocationProvider> Assembly::getGeolocationProvider() {
  return SingletonScopeContainer::getOrRegister<GeolocationProvider>(
      [this] { return std::make_shared<GeolocationProvider>(getLogger()); });
}

std::shared_ptr<ModifyEventHandlerProtocol> Assembly::modifyEventHandler() {
  return SingletonScopeContainer::getOrRegister<ModifyEventHandlerProtocol>(
      [this]() -> std::shared_ptr<ModifyEventHandlerProtocol> {
        return std::make_shared<ModifyEventHandler>(getLogger());
      });
}

std::shared_ptr<ModifyWebRequestEventHandlerProtocol> Assembly::modifyWebRequestEventHandler() {
  return SingletonScopeContainer::getOrRegister<ModifyWebRequestEventHandlerProtocol>(
      [this]() -> std::shared_ptr<ModifyWebRequestEventHandlerProtocol> {
        // This handler gets a serial queue of its own, passed by value, whereas modifyEventHandler
        // passes just a logger.
        return std::make_shared<ModifyWebRequestEventHandler>(
            Dispatching::serial(ModifyWebRequestEventHandler::kQueueLabel), getLogger());
      });
}

std::shared_ptr<UserActionController> Assembly::userActionController() {
  return SingletonScopeContainer::getOrRegister<UserActionController>([this] {
    // Construction is left to a free function that receives the Assembly and can call its
    // accessors. The resulting controller also goes to the hybrid bridge and, as pre-schedule
    // handler, to the communication manager, so a second instance would split user action state
    // between them.
    return makeUserActionController(*this);
  });
}

std::shared_ptr<UserActionEnricher> Assembly::userActionEnricher() {
  return SingletonScopeContainer::getOrRegister<UserActionEnricher>([this] {
    // Naming the interface type converts the controller to UserActionEnrichable before it is
    // passed on, so the enricher depends on that interface and not on the full controller.
    std::shared_ptr<UserActionEnrichable> controller = userActionController();
    return std::make_shared<UserActionEnricher>(controller);
  });
}

// Returns a new vector on each call and registers nothing itself; getEventEnricher calls it inside
// its own factory, which ties the list to the shared enricher.
std::vector<std::shared_ptr<Enricher>> Assembly::makeEventEnrichers() {
  std::vector<std::shared_ptr<Enricher>> enrichers;
  // The order of the result follows kAllEnricherTypes, not the order of the cases below. If that
  // list began with device and then app, DeviceEnricher would come first in the vector.
  for (const EnricherType type : kAllEnricherTypes) {
    // There is no default branch, so an EnricherType value without a case adds nothing to the
    // list. Leaving default out also lets compilers warn about an enumerator that is not handled.
    switch (type) {
      case EnricherType::app:
        enrichers.push_back(std::make_shared<AppEnricher>(getBasicDataProvider()));
        break;
      // The braces give the local its own scope. Without them, a jump to a later case label would
      // cross its initialization, which C++ rejects.
      case EnricherType::device: {
        auto basic = getBasicDataProvider();
        enrichers.push_back(std::make_shared<DeviceEnricher>(basic, getDynamicDataProvider()));
        break;
      }
      case EnricherType::geolocation: {
        auto provider = getGeolocationProvider();
        enrichers.push_back(
            std::make_shared<GeolocationEnricher>(provider, dataPrivacyManagerInternal()));
        break;
      }
      case EnricherType::network:
        enrichers.push_back(std::make_shared<NetworkEnricher>(getNetworkProtocolManager()));
        break;
      case EnricherType::os:
        enrichers.push_back(std::make_shared<OSEnricher>(getBasicDataProvider()));
        break;
      case EnricherType::rum: {
        // Fetching the session config store here means that building the enricher list can also
        // create that store, including its legacy file cleanup.
        auto propertyManager = getPropertyManager();
        auto basic = getBasicDataProvider();
        enrichers.push_back(std::make_shared<RUMInternalEnricher>(propertyManager, basic,
                                                                  getSessionConfigStore()));
        break;
      }
      case EnricherType::viewContext:
        enrichers.push_back(std::make_shared<ViewContextEnricher>(viewContextInternal()));
        break;
      case EnricherType::startTime:
        enrichers.push_back(std::make_shared<StartTimeEnricher>(getTimeline()));
        break;
      case EnricherType::sourceView: {
        auto viewContext = viewContextInternal();
        enrichers.push_back(std::make_shared<SourceViewEnricher>(viewContext, getTimeline()));
        break;
      }
      case EnricherType::userAction:
        // Pushes the shared instance instead of making one, so a caller of userActionEnricher gets
        // the very object that sits in this list.
        enrichers.push_back(userActionEnricher());
        break;
      case EnricherType::userSession:
        enrichers.push_back(std::make_shared<UserSessionEnricher>(userSessionManager()));
        break;
    }
  }
  return enrichers;
}

std::shared_ptr<EventEnricherProtocol> Assembly::getEventEnricher() {
  return SingletonScopeContainer::getOrRegister<EventEnricherProtocol>(
      [this]() -> std::shared_ptr<EventEnricherProtocol> {
        auto propertyManager = getPropertyManager();
        auto modifiers = modifyEventHandler();
        auto webRequestModifiers = modifyWebRequestEventHandler();
        auto enrichers = makeEventEnrichers();
        auto viewContext = viewContextInternal();
        auto userActions = userActionController();
        auto logger = getLogger();
        auto queue = Dispatching::serial(EventEnricher::kQueueLabel);
        // The validator and the enricher receive the same constant, which keeps their limit of 50
        // in step; change kFieldLimit rather than one argument. The logger is copied here and
        // moved in the next statement, so these two steps cannot be swapped.
        auto validator = std::make_shared<EventValidator>(kFieldLimit, logger);
        auto enricher = std::make_shared<EventEnricher>(
            std::move(propertyManager), std::move(modifiers), std::move(webRequestModifiers),
            std::move(enrichers), std::move(validator), std::move(viewContext),
            std::move(userActions), std::move(logger), kFieldLimit, std::move(queue),
            getTimeline());
        // Done before the pointer leaves the factory, so callers of getEventEnricher do not
        // receive an enricher whose queue is still unmarked.
        enricher->markEnrichmentQueue();
        return enricher;
      });
}

}  // namespace qvx
