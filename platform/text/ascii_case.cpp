#include "platform/text/ascii_case.h"

namespace quenlow::text {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace quenlow::text
