// Fuzzes the reading of the terminal probe's cursor reports out of what a
// caller sends: at most two reports are taken, the bytes kept as keys stay
// within their bound, and they are the caller's bytes in their order (a
// subsequence of the input: nothing is made up, nothing reordered).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/cursor_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnell::CursorReportReader reader;
  for (size_t i = 0; i < size; ++i) reader.Feed(data[i]);
  reader.Finish();
  if (reader.Reports() > 2) std::abort();
  const std::string& typed = reader.Typed();
  if (typed.size() > tarnell::CursorReportReader::kTypedMax) std::abort();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (char c : typed) {
    at = in.find(c, at);
    if (at == std::string_view::npos) std::abort();
    ++at;
  }
  return 0;
}
