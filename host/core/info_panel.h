// The host application's Info panel, as far as an effect can write to it: "PF AE Adv App
// Suite" version 1 with PF_InfoDrawText3Plus. What the module shows is kept, so a test or
// the tool can read it back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hostapi/pf_suites.h"

namespace tavro::host {

class Faults;

namespace kind {
inline constexpr const char* kInfoDrawText3Plus = "info_draw_text3plus";
}  // namespace kind

// One showing of the panel: its texts in order, a null text as an empty one.
using InfoTexts = std::vector<std::string>;

// Safe to use from several threads at once (frames rendered in parallel may each report).
class InfoPanel {
 public:
  explicit InfoPanel(Faults& faults) : faults_(faults) {}

  // The suite function; counted, and able to fail through Faults. The texts are copied.
  [[nodiscard]] PF_Err DrawText3Plus(const char* text1, const char* text2, const char* text3,
                                     const char* text4, const char* text5);
  // The events and callbacks that show a line of text (two texts) report here too.
  void Show(InfoTexts texts);

  // Everything shown so far, oldest first.
  std::vector<InfoTexts> Shown() const;
  void Clear();

 private:
  Faults& faults_;
  mutable std::mutex mutex_;
  std::vector<InfoTexts> shown_;
};

}  // namespace tavro::host
