// The stretch reader of machines without a reader of their own.
#ifndef ORVANE_COMMON_SKELETON_STRETCH_READER_ANY_H_
#define ORVANE_COMMON_SKELETON_STRETCH_READER_ANY_H_

#include "common/skeleton_stretch_reader_portable.h"

namespace orvane::text {

inline NoticedStretch findNoticedStretch(const uint8_t* p, std::size_t count,
                                         StretchPattern pattern) {
  return findNoticedStretchPortably(p, count, pattern);
}

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SKELETON_STRETCH_READER_ANY_H_
