/*
 * Takes a location from the app and hands the same object to the globals, where new measurements
 * read it, and to the core's geolocation provider. Permission is checked first, so a refused call
 * returns before anything is stored. The object's class is checked next, after the app start time
 * may already have been filled in, so a call that answers -5 can still have set that time.
 */
#include "agent/classic/Quorvane/Actions/qvx_gps_location.h"

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "platform/corelocation/cl_location.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

int32_t QVXSetGpsLocation(const platform::Id& location) {
  auto behaviour = QVXAgentBehaviour::sharedInstance();
  const bool allowed = behaviour->executionAllowed();
  const bool mayCapture = behaviour->shouldCaptureGPS();
  if (!allowed || !mayCapture) {
    QVXLog(All, action, "Not setting GPS location, capturing: %d, allowed to tag: %d",
           allowed ? 1 : 0, mayCapture ? 1 : 0);
    return 1;
  }
  auto globals = QVXGlobals::sharedInstance();
  if (!globals->appStartedTs()) globals->setAppStartedTs(agentTime());
  platform::Class* locationClass = platform::NSClassFromString("CLLocation");
  if (!locationClass || !location || !location->isKindOfClass(locationClass)) return -5;
  auto gps = std::dynamic_pointer_cast<platform::CLLocation>(location);
  globals->setGpsLocation(gps);
  QVXCore::getGeolocationProvider()->setGpsLocation(gps);
  return QVXGlobals::sharedInstance()->status();
}

}  // namespace qvx
