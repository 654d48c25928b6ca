// The stretch reader of machines without a reader of their own.
#include "common/skeleton_stretch_reader.h"

namespace orvane::text {

StretchBits readStretch(const uint8_t* p, StretchPattern pattern) {
  return readStretchPortably(p, pattern);
}

}  // namespace orvane::text
