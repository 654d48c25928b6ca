// The stretch reader of machines without a reader of their own.
#include "common/skeleton_stretch_reader.h"

namespace orvane::text {

NoticedStretch findNoticedStretch(const uint8_t* p, std::size_t count, StretchPattern pattern) {
  return findNoticedStretchPortably(p, count, pattern);
}

}  // namespace orvane::text
