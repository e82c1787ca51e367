#pragma once

namespace demo {

// The app's screens: a window shows the home screen in a navigation controller, a detail screen
// is pushed and popped again. The agent's view hooks turn them into screen measurements. Answers
// whether home is on screen again at the end.
bool showScreens();

}  // namespace demo
