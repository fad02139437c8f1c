/*
 * Appends shown texts to a mutex-guarded list and hands readers a copy of it.
 */
#include "host/core/info_panel.h"

#include "host/core/faults.h"

namespace tavro::host {

PF_Err InfoPanel::DrawText3Plus(const char* text1, const char* text2, const char* text3,
                                const char* text4, const char* text5) {
  // An injected fault returns before anything is stored, so a failed call leaves the list
  // unchanged.
  if (auto code = faults_.Hit(kind::kInfoDrawText3Plus)) return *code;
  InfoTexts texts;
  for (const char* t : {text1, text2, text3, text4, text5}) texts.emplace_back(t ? t : "");
  Show(std::move(texts));
  return PF_Err_NONE;
}

void InfoPanel::Show(InfoTexts texts) {
  std::lock_guard lock(mutex_);
  shown_.push_back(std::move(texts));
}

std::vector<InfoTexts> InfoPanel::Shown() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released.
  return shown_;
}

void InfoPanel::Clear() {
  std::lock_guard lock(mutex_);
  shown_.clear();
}

}  // namespace tavro::host
