// Loading an effect module from its file, as a host does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/pf_entry.h"

namespace tavro::host {

class Module {
 public:
  // Loads the module at path and resolves both exported functions; reads the registration
  // record from the file itself. Returns null and sets *error on failure.
  [[nodiscard]] static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& Path() const { return path_; }
  PF_MainEntryFunc MainEntry() const { return main_entry_; }
  PF_PluginDataEntryFunc2 PluginDataEntry() const { return plugin_data_entry_; }
  // The registration record's bytes as the file carries them (the "PIPL" resource on
  // Windows, the .pipl section on Linux).
  const std::vector<uint8_t>& RegistrationBytes() const { return registration_; }

 private:
  Module() = default;
  std::string path_;
  void* library_ = nullptr;
  PF_MainEntryFunc main_entry_ = nullptr;
  PF_PluginDataEntryFunc2 plugin_data_entry_ = nullptr;
  std::vector<uint8_t> registration_;
};

// Reads the named section of an ELF file; false with *error when the file has none.
[[nodiscard]] bool ReadElfSection(const std::string& path, const std::string& section,
                                  std::vector<uint8_t>* bytes, std::string* error);

// The module to load when none is named: the TAVRO_MODULE setting if set, else the module
// this host was built with.
std::string DefaultModulePath();

}  // namespace tavro::host
