// Gesture scripts (docs/gestures.md): mouse actions on the panel's controls, one a line, read
// and checked as a whole before any of them is played.
#pragma once

#include <string>
#include <vector>

#include "host/panel/panel.h"

namespace tavro::host {

struct GestureStep {
  enum class Action { kControl, kMove, kPress, kDrag, kRelease, kSnapshot };
  int line = 0;
  Action action = Action::kMove;
  std::string text;    // a control's name or index, a snapshot's file
  bool curve = false;  // x and y are a position of the plot, not the control's pixels
  double x = 0, y = 0;
  PF_Modifiers modifiers = PF_Mod_NONE;
};

// "move", "press" and the like.
std::string ActionName(GestureStep::Action action);

// Reads a script; name (the file) starts every message. False with one message naming the
// line and the problem: an unknown action or key, a malformed point, a drag or release with
// the button up, a press with it down, or a script that ends with it down.
bool ParseGestures(const std::string& text, const std::string& name,
                   std::vector<GestureStep>* steps, std::string* error);
bool ReadGestures(const std::string& path, std::vector<GestureStep>* steps, std::string* error);

// What one step did: the control it acted on, the point in the panel's pixels, and the
// event sent (event.sent is false when the step sent none).
struct GestureOutcome {
  GestureStep step;
  std::string control;
  PF_Point point{};
  PanelEvent event;
};

// Plays the steps on an open panel, control names checked first (a name the panel does not
// show fails before anything is played). False with *error naming the line for a name it
// does not show or a snapshot it cannot write; a module's error is reported in the outcome.
bool PlayGestures(Panel& panel, const std::vector<GestureStep>& steps, const std::string& name,
                  std::vector<GestureOutcome>* outcomes, std::string* error);

}  // namespace tavro::host
