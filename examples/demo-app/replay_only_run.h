#pragma once

namespace demo {

// "demo-app --replay-only": the app records only replay screens and uploads them, to a server it
// does not start. The agent finds that server through the QVXBeaconURL environment variable (which
// it reads before the Info.plist); the app's home folder is QVX_DEMO_HOME when set (the build's
// demo home otherwise) and is kept between runs, so a run after a kill finds the replay store of
// the one before it. The agent's log goes to "agent-replay-only-run-N.log" in the home folder
// (on standard error with QVX_DEMO_VERBOSE=1).
//
// Each run waits until its replay session records in full, then shows two screens (one pictured
// by the app, one by the replay framework) and taps on a grid on each, prints what it recorded
// ("recorded run N tap X Y", "recorded run N screenshot MD5", then "recorded run N"), asks for an
// upload and pumps the main run loop, so the upload and the timers of the replay framework run,
// until SIGTERM or SIGINT arrives. Taps and pictures differ from run to run (the run number, kept
// in the home folder, places them). Answers the exit status.
int runReplayOnly();

}  // namespace demo
