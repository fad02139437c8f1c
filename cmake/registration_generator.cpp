// Writes the registration record to a file, so the Windows resource compiler can include
// exactly the bytes the module was compiled with. Runs on the build machine.
#include <cstdio>

#include "effect/shell/registration.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.bin\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const auto& bytes = tavro::kRegistrationRecord;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "%s: could not write the registration record\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
