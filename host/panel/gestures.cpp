/*
 * Turns a text script of mouse actions into checked steps and plays them on a panel. Parsing goes
 * line by line: comment and blanks are cut, the first word picks the action, and the rest is read
 * as a name or as a point with keys. One piece of state, the line of the press still held, crosses
 * lines and rejects impossible button orders. Playing takes the parsed steps, looks up every
 * control name first, then sends each step to the current control and appends one outcome for it.
 */
#include "host/panel/gestures.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "host/core/files.h"
#include "host/core/text.h"

namespace tavro::host {
namespace {

using Action = GestureStep::Action;

// Far more than any hand-written or generated script; a larger file is a mistake.
constexpr std::uintmax_t kMaxGestureScriptBytes = 16u << 20;

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Drops carriage returns too, so a script with CRLF line ends reads the same as one with LF. A
// string of nothing but these characters gives "". For "  ab " first is 2 and last is 3, so two
// characters are kept.
std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// strtod stops at the first character it can't use, so "1.5x" ends after three of four characters
// and is refused. "1e999" overflows to infinity and fails the finite test, as "nan" does. *value
// is written only on success.
bool Number(const std::string& word, double* value) {
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  // The whole word, which may hold a NUL: "10\0junk" is no number, not 10.
  if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// The bound of 1e6 also lets PlayGestures cast the value to int without loss: "12" and "12.0"
// pass, "12.5" and "2000000" do not.
bool Whole(const std::string& word, double* value) {
  double v;
  // Pixels of a control: whole numbers within what a panel's coordinates can hold.
  if (!Number(word, &v) || std::nearbyint(v) != v || std::fabs(v) > 1e6) return false;
  *value = v;
  return true;
}

// Keys are OR-ed into what is already set, so their order doesn't matter and a repeated key
// changes nothing.
bool Key(const std::string& word, PF_Modifiers* modifiers) {
  if (word == "alt") {
    *modifiers |= PF_Mod_OPT_ALT_KEY;
  } else if (word == "shift") {
    *modifiers |= PF_Mod_SHIFT_KEY;
  } else if (word == "ctrl") {
    *modifiers |= PF_Mod_CMD_CTRL_KEY;
  } else {
    return false;
  }
  return true;
}

bool ActionNamed(const std::string& word, Action* action) {
  static const std::pair<const char*, Action> kActions[] = {
      {"control", Action::kControl}, {"move", Action::kMove},       {"press", Action::kPress},
      {"drag", Action::kDrag},       {"release", Action::kRelease}, {"snapshot", Action::kSnapshot},
  };
  for (const auto& [name, a] : kActions) {
    if (word == name) {
      *action = a;
      return true;
    }
  }
  return false;
}

// The rest of a line after its first word, quotes around it optional.
bool Argument(const std::string& line, const std::string& first, std::string* arg,
              std::string* why) {
  // Works on the line rather than its split words, so blanks inside a name survive: control "Tone
  // Curve" leaves the quoted part here, and the name Tone Curve once the quotes are off.
  std::string rest = Trimmed(line.substr(line.find(first) + first.size()));
  if (!rest.empty() && rest.front() == '"') {
    // The size test catches a lone quote, which is both front and back of the string.
    if (rest.size() < 2 || rest.back() != '"') {
      *why = "a quoted name must end with a quote";
      return false;
    }
    rest = rest.substr(1, rest.size() - 2);
  }
  // A NUL would end the name early: a snapshot would be written to another file.
  if (rest.find('\0') != std::string::npos) {
    *why =
        "the " + std::string(first == "control" ? "name" : "file name") + " holds a NUL character";
    return false;
  }
  // Tested after the quotes are removed, so "" is refused just like a missing argument.
  if (rest.empty()) {
    *why =
        "\"" + first + "\" needs " + (first == "control" ? "a control's name or index" : "a file");
    return false;
  }
  *arg = rest;
  return true;
}

// POINT [KEYS] after the action.
bool Point(const std::vector<std::string>& words, GestureStep* step, std::string* why) {
  // i is the index of X: 1 for "press 10 20", 2 for "press curve 0.5 0.25 alt", where X and Y are
  // words 2 and 3 and the keys start at word 4.
  size_t i = 1;
  step->curve = i < words.size() && words[i] == "curve";
  if (step->curve) ++i;
  // Plot positions may be fractions, control pixels may not. Neither check limits a plot position
  // to 0 .. 1.
  const auto valid = step->curve ? Number : Whole;
  if (i + 1 >= words.size() || !valid(words[i], &step->x) || !valid(words[i + 1], &step->y)) {
    *why = step->curve ? "expected a position: curve X Y, numbers (0 0 is the plot's bottom left, "
                         "1 1 its top right)"
                       : "expected a point: X Y in the control's pixels (whole numbers), or "
                         "curve X Y";
    return false;
  }
  for (i += 2; i < words.size(); ++i) {
    if (!Key(words[i], &step->modifiers)) {
      *why = "unknown key " + Quote(words[i]) + " (expected alt, shift or ctrl)";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ActionName(Action action) {
  switch (action) {
    case Action::kControl:
      return "control";
    case Action::kMove:
      return "move";
    case Action::kPress:
      return "press";
    case Action::kDrag:
      return "drag";
    case Action::kRelease:
      return "release";
    case Action::kSnapshot:
      return "snapshot";
  }
  return "?";
}

// Stops at the first bad line. *steps then still holds the steps before it, so use them only when
// this returns true.
bool ParseGestures(const std::string& text, const std::string& name,
                   std::vector<GestureStep>* steps, std::string* error) {
  steps->clear();
  std::istringstream in(text);
  int number = 0;
  int pressed_on = 0;  // the line of the press the button is down since, or 0
  for (std::string raw; std::getline(in, raw);) {
    // Counts blank and comment lines as well, so messages give the line an editor shows.
    ++number;
    // The comment is cut before quotes are looked at, so a # ends the line even inside a quoted
    // name. Without a #, find gives npos and substr keeps the whole line.
    const std::string line = Trimmed(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    const auto fail = [&](const std::string& why) {
      *error = name + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    const std::vector<std::string> words = Words(line);
    GestureStep step;
    step.line = number;
    if (!ActionNamed(words[0], &step.action)) {
      return fail("unknown action " + Quote(words[0]) +
                  " (expected control, move, press, drag, release or snapshot)");
    }
    std::string why;
    switch (step.action) {
      case Action::kControl:
      case Action::kSnapshot:
        if (!Argument(line, words[0], &step.text, &why)) return fail(why);
        break;
      default:
        if (!Point(words, &step, &why)) return fail(why);
        break;
    }
    const std::string action = "\"" + words[0] + "\"";
    switch (step.action) {
      case Action::kPress:
        if (pressed_on != 0) {
          return fail(action + " with the button already down (pressed on line " +
                      std::to_string(pressed_on) + ")");
        }
        pressed_on = number;
        break;
      case Action::kDrag:
        if (pressed_on == 0) return fail(action + " with the button up (press first)");
        break;
      case Action::kRelease:
        if (pressed_on == 0) return fail(action + " with the button up (press first)");
        pressed_on = 0;
        break;
      case Action::kMove:
        if (pressed_on != 0) {
          return fail(action + " with the button down (pressed on line " +
                      std::to_string(pressed_on) + "): use drag");
        }
        break;
      case Action::kControl:
        // Drag and release go to the control that took the press, so switching controls in between
        // would make the outcomes name the wrong one.
        if (pressed_on != 0) {
          return fail(action + " with the button down (pressed on line " +
                      std::to_string(pressed_on) + ")");
        }
        break;
      case Action::kSnapshot:
        break;
    }
    steps->push_back(step);
  }
  if (pressed_on != 0) {
    *error = name + ": the script ends with the button down (pressed on line " +
             std::to_string(pressed_on) + "): add a release";
    return false;
  }
  return true;
}

bool ReadGestures(const std::string& path, std::vector<GestureStep>* steps, std::string* error) {
  // A folder or a FIFO is refused as a project file is: one would play nothing, the other
  // never end.
  std::string text;
  if (!ReadRegularFile(path, kMaxGestureScriptBytes, &text, error)) return false;
  return ParseGestures(text, path, steps, error);
}

bool PlayGestures(Panel& panel, const std::vector<GestureStep>& steps, const std::string& name,
                  std::vector<GestureOutcome>* outcomes, std::string* error) {
  outcomes->clear();
  if (panel.controls().empty()) {
    *error = name + ": the panel shows no control to act on";
    return false;
  }
  std::string shown;
  for (const PanelControl& c : panel.controls()) {
    shown += (shown.empty() ? "" : ", ") + Quote(c.name);
  }
  // Checks the names in a pass of their own, so the playing loop below can use FindControl's
  // result without a null test.
  for (const GestureStep& s : steps) {
    if (s.action == Action::kControl && panel.FindControl(s.text) == nullptr) {
      *error = name + ":" + std::to_string(s.line) + ": the panel shows no control " +
               Quote(s.text) + " (it shows " + shown + ")";
      return false;
    }
  }

  // Steps before the first control line act on the panel's first control; the early return above
  // ensures there is one.
  const PanelControl* control = &panel.controls().front();
  for (const GestureStep& s : steps) {
    GestureOutcome out;
    out.step = s;
    if (s.action == Action::kControl) {
      control = panel.FindControl(s.text);
      out.control = control->name;
      outcomes->push_back(out);
      continue;
    }
    out.control = control->name;
    if (s.action == Action::kSnapshot) {
      // WritePng puts its reason in *error, which then gets the script's name and line in front.
      // Outcomes of the steps already played stay in *outcomes.
      if (!panel.WritePng(s.text, error)) {
        *error = name + ":" + std::to_string(s.line) + ": " + *error;
        return false;
      }
      outcomes->push_back(out);
      continue;
    }
    out.point = s.curve
                    ? panel.CurvePoint(*control, s.x, s.y)
                    : panel.ControlPoint(*control, static_cast<int>(s.x), static_cast<int>(s.y));
    switch (s.action) {
      case Action::kMove:
        out.event = panel.Move(control->index, out.point, s.modifiers);
        break;
      case Action::kPress:
        out.event = panel.Press(control->index, out.point, s.modifiers);
        break;
      case Action::kDrag:
        // Takes no control index: the panel remembers which control was pressed.
        out.event = panel.Drag(out.point, s.modifiers);
        break;
      case Action::kRelease:
        out.event = panel.Release(out.point, s.modifiers);
        break;
      default:
        break;
    }
    outcomes->push_back(out);
  }
  // Reached even when a module answered an event with an error, which doesn't stop the script;
  // callers must look at each outcome's event.
  return true;
}

}  // namespace tavro::host
