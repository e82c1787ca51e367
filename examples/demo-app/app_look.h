#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/cg_geometry.h"

namespace platform {
class UIColor;
class UILabel;
class UIView;
class UIViewController;
}  // namespace platform

namespace demo {

// The system background of a screen in light mode, as a new screen of an app's storyboard has.
std::shared_ptr<platform::UIColor> systemBackground();

// Gives a screen what every screen of the app has: its view (loaded now) filled with the system
// background, and its title in its navigation item and as a heading near the top.
void dressScreen(platform::UIViewController& screen, const std::string& title);
// The same for a view that is a screen of its own (without a controller), its heading at `top`.
void dressScreenView(platform::UIView& view, const std::string& title, double top = 56);

// A label with `text` at `frame` in `parent`, in the app's text colour; answers it.
std::shared_ptr<platform::UILabel> addLabel(platform::UIView& parent, const std::string& text,
                                            platform::CGRect frame);


// A view that the app's masking level hides: texts, inputs, search bars, images, switches and
// date pickers. Where it lies (window points) and the colour its mask takes: a text's or an
// input's text colour, black for the others (and for a text without a colour of its own).
struct MaskedView {
  platform::CGRect rect{};
  std::uint8_t red = 0, green = 0, blue = 0;
};

// One screen as it came on show: its name, since when (milliseconds since 1970, the replay's
// clock) and its masked views.
struct ShownScreen {
  std::string name;
  std::int64_t since = 0;
  std::vector<MaskedView> masked;
  // Whether its pictures are checked against `masked` (the screens the replay step walks).
  bool checked = false;
};

// Notes that `root`, filling its window from the top left, comes on show now as `name`. Call it
// before the screen is pushed or shown, and again after its content moved (a scroll).
void noteShownScreen(const std::string& name, const platform::UIView& root);
// Notes a screen by name alone: its pictures are named after it but not checked.
void noteShownScreenName(const std::string& name);
// Every screen noted so far, in order.
const std::vector<ShownScreen>& shownScreens();

}  // namespace demo
