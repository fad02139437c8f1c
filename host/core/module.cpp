#include "host/core/module.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#endif

namespace tavro::host {

#if defined(_WIN32)
namespace {

void* OpenLibrary(const std::string& path, std::string* error) {
  // LoadLibrary does not promise to accept forward slashes, and paths given on a command
  // line or by a build system often have them.
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  HMODULE h = LoadLibraryA(native.c_str());
  if (h == nullptr)
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
  return h;
}

void* Symbol(void* lib, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void CloseLibrary(void* lib) { FreeLibrary(static_cast<HMODULE>(lib)); }

bool ReadRegistration(void* lib, const std::string& path, std::vector<uint8_t>* bytes,
                      std::string* error) {
  HMODULE h = static_cast<HMODULE>(lib);
  HRSRC res = FindResourceExA(h, "PIPL", MAKEINTRESOURCEA(kPiPLResourceId),
                              static_cast<WORD>(kPiPLResourceLanguage));
  if (res == nullptr) {
    *error = path + ": no PIPL resource 16000 (language 1033)";
    return false;
  }
  HGLOBAL data = LoadResource(h, res);
  const DWORD size = SizeofResource(h, res);
  const auto* p = static_cast<const uint8_t*>(LockResource(data));
  if (p == nullptr) {
    *error = path + ": cannot read the PIPL resource";
    return false;
  }
  bytes->assign(p, p + size);
  return true;
}

}  // namespace

bool ReadElfSection(const std::string& path, const std::string&, std::vector<uint8_t>*,
                    std::string* error) {
  *error = path + ": ELF files are not read on this platform";
  return false;
}

#else
namespace {

void* OpenLibrary(const std::string& path, std::string* error) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) *error = dlerror();
  return h;
}

void* Symbol(void* lib, const char* name) { return dlsym(lib, name); }

void CloseLibrary(void* lib) { dlclose(lib); }

bool ReadRegistration(void*, const std::string& path, std::vector<uint8_t>* bytes,
                      std::string* error) {
  return ReadElfSection(path, kPiPLElfSection, bytes, error);
}

}  // namespace

bool ReadElfSection(const std::string& path, const std::string& section,
                    std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  // Every offset read from the file is checked against its size before use.
  auto fits = [&](uint64_t off, uint64_t len) {
    return off <= file.size() && len <= file.size() - off;
  };
  if (!fits(0, sizeof(Elf64_Ehdr)) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64) {
    return fail("not a 64-bit ELF file");
  }
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
      !fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)) || eh.e_shstrndx >= eh.e_shnum) {
    return fail("damaged section table");
  }
  auto header = [&](unsigned i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
    return sh;
  };
  const Elf64_Shdr names = header(eh.e_shstrndx);
  if (!fits(names.sh_offset, names.sh_size)) return fail("damaged section names");
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = header(i);
    if (sh.sh_name >= names.sh_size) continue;
    const char* name = file.data() + names.sh_offset + sh.sh_name;
    const size_t room = names.sh_size - sh.sh_name;
    if (strnlen(name, room) == room || section != name) continue;
    if (sh.sh_type == SHT_NOBITS || !fits(sh.sh_offset, sh.sh_size))
      return fail("damaged section " + section);
    bytes->assign(file.begin() + static_cast<long>(sh.sh_offset),
                  file.begin() + static_cast<long>(sh.sh_offset + sh.sh_size));
    return true;
  }
  return fail("no " + section + " section");
}
#endif

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  std::unique_ptr<Module> m(new Module);
  m->path_ = path;
  m->library_ = OpenLibrary(path, error);
  if (m->library_ == nullptr) return nullptr;
  m->main_entry_ = reinterpret_cast<PF_MainEntryFunc>(Symbol(m->library_, kPFMainEntryName));
  m->plugin_data_entry_ =
      reinterpret_cast<PF_PluginDataEntryFunc2>(Symbol(m->library_, kPFPluginDataEntryName));
  if (m->main_entry_ == nullptr || m->plugin_data_entry_ == nullptr) {
    *error = path + ": does not export " +
             (m->main_entry_ == nullptr ? kPFMainEntryName : kPFPluginDataEntryName);
    return nullptr;
  }
  if (!ReadRegistration(m->library_, path, &m->registration_, error)) return nullptr;
  return m;
}

Module::~Module() {
  if (library_ != nullptr) CloseLibrary(library_);
}

std::string DefaultModulePath() {
  if (const char* env = std::getenv("TAVRO_MODULE"); env != nullptr && *env != '\0') return env;
#ifdef TAVRO_MODULE_PATH
  return TAVRO_MODULE_PATH;
#else
  return "";
#endif
}

}  // namespace tavro::host
