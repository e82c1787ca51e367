#pragma once

namespace demo {

// The agent's first start-up step: builds the logger and the configuration store through the
// agent's composition root, sets the log level from QVXLogLevel (an environment variable of that
// name beats the app's Info.plist), points the log file into the agent storage directory when
// asked for, and writes the configuration dump. The app's sandbox and bundle must be set up first.
void runConfigurationStep();

// Waits until every line logged so far has reached the system log and the log file.
void flushLog();

}  // namespace demo
