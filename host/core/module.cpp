/*
 * Turns a module file into a loaded library with its two entry points resolved and its
 * registration bytes copied out. Load reads the whole file first, checks that the parts the system
 * loader will map lie inside it, and only then opens the library, so a cut file is refused with a
 * message. Each platform supplies its own OpenLibrary, Symbol, CloseLibrary and ReadRegistration,
 * and the shared code at the end calls them. Module owns the library handle, so the entry points
 * are valid only while the Module lives.
 */
#include "host/core/module.h"

#include <cstdlib>
#include <cstring>

#include "host/core/files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#endif

namespace tavro::host {
namespace {

// Modules are a few megabytes; the bound keeps a wrong path from being read into memory.
constexpr std::uintmax_t kMaxModuleBytes = 1u << 30;

// Offsets read from a file, checked against its size before use.
struct Bounds {
  uint64_t size;
  // Subtracts instead of adding, because off + len could wrap: with size 100, off 8 and len 2^64 -
  // 4 the sum would be 4, while here len is compared with 92 and refused.
  bool Fits(uint64_t off, uint64_t len) const { return off <= size && len <= size - off; }
};

template <class T>
T ReadAt(const std::string& file, uint64_t at) {
  T value;
  // Copied rather than cast, because the offset need not be aligned for T. The caller must already
  // have checked the range with Fits.
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}

// The system loader maps what a module's headers declare without comparing it with the
// file's size, so a cut file would fault inside it: every part the loader maps must lie in
// the file before the file is handed over.
bool CheckLoadable(const std::string& file, std::string* why) {
  const Bounds b{file.size()};
#if defined(_WIN32)
  if (!b.Fits(0, 64) || file[0] != 'M' || file[1] != 'Z') {
    *why = "not a Windows module";
    return false;
  }
  const uint32_t pe = ReadAt<uint32_t>(file, 0x3C);
  // The 24 bytes are the signature and the file header, which hold both numbers read below at pe +
  // 6 and pe + 20.
  if (!b.Fits(pe, 24) || std::memcmp(file.data() + pe, "PE\0\0", 4) != 0) {
    *why = "not a Windows module";
    return false;
  }
  const uint16_t sections = ReadAt<uint16_t>(file, pe + 6);
  const uint16_t optional = ReadAt<uint16_t>(file, pe + 20);
  // The section table follows the optional header: pe 128 and an optional size of 240 put it at
  // 392, and five sections of 40 bytes would then end at 592.
  const uint64_t table = uint64_t{pe} + 24 + optional;
  if (!b.Fits(pe + 24, optional) || !b.Fits(table, uint64_t{sections} * 40)) {
    *why = "damaged header: its section table runs past the end of the file";
    return false;
  }
  for (uint16_t i = 0; i < sections; ++i) {
    const uint64_t at = table + uint64_t{i} * 40;
    const uint32_t raw_size = ReadAt<uint32_t>(file, at + 16);
    const uint32_t raw_at = ReadAt<uint32_t>(file, at + 20);
    // A section without raw data, such as uninitialised data, takes no bytes from the file, so its
    // offset is not checked.
    if (raw_size != 0 && !b.Fits(raw_at, raw_size)) {
      *why = "cut short: section " + std::to_string(i) + " runs past the end of the file";
      return false;
    }
  }
  return true;
#else
  if (!b.Fits(0, sizeof(Elf64_Ehdr)) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64) {
    *why = "not a 64-bit ELF file";
    return false;
  }
  const auto eh = ReadAt<Elf64_Ehdr>(file, 0);
  // The loop steps by sizeof(Elf64_Phdr), so a file that states another entry size is refused.
  if (eh.e_phentsize != sizeof(Elf64_Phdr) ||
      !b.Fits(eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr))) {
    *why = "damaged header: its program headers run past the end of the file";
    return false;
  }
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const auto ph = ReadAt<Elf64_Phdr>(file, eh.e_phoff + i * sizeof(Elf64_Phdr));
    // Compares p_filesz, since a segment's memory size may be larger, with the rest zero-filled
    // and not in the file.
    if (ph.p_type == PT_LOAD && !b.Fits(ph.p_offset, ph.p_filesz)) {
      *why = "cut short: segment " + std::to_string(i) + " runs past the end of the file";
      return false;
    }
  }
  return true;
#endif
}

// A path without a folder would send the system loader searching its library paths (and
// load a system library of that name); the module to load is always the file named.
std::string LoaderPath(const std::string& path) {
  // For example, fx.so becomes ./fx.so, while build/fx.so is passed on as it is.
  const bool has_folder = path.find_first_of("/\\") != std::string::npos;
  return has_folder ? path : "./" + path;
}

}  // namespace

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

bool ReadRegistration(void* lib, const std::string&, const std::string& path,
                      std::vector<uint8_t>* bytes, std::string* error) {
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
  // LockResource points into the mapped library, so the bytes are copied to outlive it.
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
  // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at a later call.
  // RTLD_LOCAL keeps the module's symbols from being used to resolve those of libraries loaded
  // later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) *error = dlerror();
  return h;
}

void* Symbol(void* lib, const char* name) { return dlsym(lib, name); }

void CloseLibrary(void* lib) { dlclose(lib); }

// Finds the section by walking the section headers and comparing names from the string table that
// e_shstrndx selects. The first match wins.
bool ElfSection(const std::string& file, const std::string& path, const std::string& section,
                std::vector<uint8_t>* bytes, std::string* error) {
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
  // The last test also refuses a file with no sections, since no index is below zero, so header
  // below is called only with an index inside the table.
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
    // Keeps the name's start inside the string table and room at least 1.
    if (sh.sh_name >= names.sh_size) continue;
    const char* name = file.data() + names.sh_offset + sh.sh_name;
    const size_t room = names.sh_size - sh.sh_name;
    // strnlen equals room when no terminator lies inside the table; comparing such a name would
    // read past it.
    if (strnlen(name, room) == room || section != name) continue;
    // A SHT_NOBITS section states a size but has no bytes in the file.
    if (sh.sh_type == SHT_NOBITS || !fits(sh.sh_offset, sh.sh_size))
      return fail("damaged section " + section);
    bytes->assign(file.begin() + static_cast<long>(sh.sh_offset),
                  file.begin() + static_cast<long>(sh.sh_offset + sh.sh_size));
    return true;
  }
  return fail("no " + section + " section");
}

bool ReadRegistration(void*, const std::string& file, const std::string& path,
                      std::vector<uint8_t>* bytes, std::string* error) {
  return ElfSection(file, path, kPiPLElfSection, bytes, error);
}

}  // namespace

bool ReadElfSection(const std::string& path, const std::string& section,
                    std::vector<uint8_t>* bytes, std::string* error) {
  std::string file;
  return ReadRegularFile(path, kMaxModuleBytes, &file, error) &&
         ElfSection(file, path, section, bytes, error);
}
#endif

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  std::string file;
  if (!ReadRegularFile(path, kMaxModuleBytes, &file, error)) return nullptr;
  if (std::string why; !CheckLoadable(file, &why)) {
    *error = path + ": " + why;
    return nullptr;
  }
  // The constructor is private, so make_unique cannot be used. From here each early return
  // destroys m, which closes the library if it was opened.
  std::unique_ptr<Module> m(new Module);
  m->path_ = path;
  m->library_ = OpenLibrary(LoaderPath(path), error);
  if (m->library_ == nullptr) return nullptr;
  m->main_entry_ = reinterpret_cast<PF_MainEntryFunc>(Symbol(m->library_, kPFMainEntryName));
  m->plugin_data_entry_ =
      reinterpret_cast<PF_PluginDataEntryFunc2>(Symbol(m->library_, kPFPluginDataEntryName));
  if (m->main_entry_ == nullptr || m->plugin_data_entry_ == nullptr) {
    *error = path + ": does not export " +
             (m->main_entry_ == nullptr ? kPFMainEntryName : kPFPluginDataEntryName);
    return nullptr;
  }
  if (!ReadRegistration(m->library_, file, path, &m->registration_, error)) return nullptr;
  return m;
}

Module::~Module() {
  if (library_ != nullptr) CloseLibrary(library_);
}

std::string DefaultModulePath() {
  // A variable set to an empty text counts as unset.
  if (const char* env = std::getenv("TAVRO_MODULE"); env != nullptr && *env != '\0') return env;
#ifdef TAVRO_MODULE_PATH
  return TAVRO_MODULE_PATH;
#else
  return "";
#endif
}

}  // namespace tavro::host
