// Where a request ends in the bytes a connection sends `tavro serve`, as its server decides
// before any handler sees them. Besides not reading outside the bytes:
// - a whole request lies within what was received, and is framed the same from its own bytes;
// - more bytes never undo a decision: a prefix that frames a whole request frames the same
//   request with anything after it, and a prefix refused stays refused;
// - a refusal is one of the answers the server gives for framing, with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/serve/http_message.h"

using tavro::host::serve::FrameRequest;
using tavro::host::serve::RequestFrame;
using State = RequestFrame::State;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte says where the prefix ends; the rest is what the connection sent.
  const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  const RequestFrame whole = FrameRequest(all);
  switch (whole.state) {
    case State::kComplete: {
      if (whole.size == 0 || whole.size > all.size()) std::abort();
      const RequestFrame alone = FrameRequest(all.substr(0, whole.size));
      if (alone.state != State::kComplete || alone.size != whole.size || alone.close != whole.close)
        std::abort();
      break;
    }
    case State::kRefused:
      if ((whole.status != 400 && whole.status != 413 && whole.status != 431) ||
          whole.message.empty())
        std::abort();
      break;
    case State::kIncomplete:
      break;
  }
  const size_t cut = all.size() * data[0] / 255;
  const RequestFrame prefix = FrameRequest(all.substr(0, cut));
  if (prefix.state == State::kComplete &&
      (whole.state != State::kComplete || whole.size != prefix.size || whole.close != prefix.close))
    std::abort();
  if (prefix.state == State::kRefused && whole.state != State::kRefused) std::abort();
  return 0;
}
