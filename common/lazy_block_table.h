// A table of one entry per Unicode code point, built block by block when
// first read.
#ifndef ORVANE_COMMON_LAZY_BLOCK_TABLE_H_
#define ORVANE_COMMON_LAZY_BLOCK_TABLE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace orvane::text {

// One `Entry` for each code point up to U+10FFFF, in blocks of kBlockSize
// consecutive code points. A block is built by `build` when a code point of
// it is first read (a text uses few blocks, and building all of Unicode
// would take a second or more), and never changes afterwards. All member
// functions may be called from several threads at once; `build` runs under
// a lock, one block at a time.
template <typename Entry>
class LazyBlockTable {
 public:
  static constexpr int kBlockBits = 8;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  using Block = std::array<Entry, kBlockSize>;
  // Fills `block` (value-initialised entries) with the entries of the code
  // points first, first + 1, ..., first + kBlockSize - 1.
  using Builder = std::function<void(char32_t first, Block& block)>;

  explicit LazyBlockTable(Builder build) : build_(std::move(build)) {}
  LazyBlockTable(const LazyBlockTable&) = delete;
  LazyBlockTable& operator=(const LazyBlockTable&) = delete;

  // The block that holds code point `c` (at most U+10FFFF), at index
  // c % kBlockSize.
  const Block& block(char32_t c) const {
    const std::size_t index = c >> kBlockBits;
    const Block* block = blocks_[index].load(std::memory_order_acquire);
    if (block == nullptr) [[unlikely]] {
      block = buildAt(index);
    }
    return *block;
  }
  const Entry& at(char32_t c) const { return block(c)[c % kBlockSize]; }

  // Reads entries keeping the block of the last one at hand: text in one
  // script mostly stays in one block. Cheap to make; one per loop, kept in
  // a local so that the compiler keeps it in registers.
  class Cursor {
   public:
    // Starts at the first block (ASCII and Latin-1), which nearly every
    // text reads.
    explicit Cursor(const LazyBlockTable& table) : table_(&table), block_(&table.block(0)) {}

    const Entry& at(char32_t c) {
      if ((c >> kBlockBits) != blockIndex_) [[unlikely]] {
        moveTo(c);
      }
      return (*block_)[c % kBlockSize];
    }

   private:
    // Out of line, so that the loops that read entries keep their registers.
    [[gnu::noinline]] void moveTo(char32_t c) {
      block_ = &table_->block(c);
      blockIndex_ = c >> kBlockBits;
    }

    const LazyBlockTable* table_;
    const Block* block_;
    char32_t blockIndex_ = 0;
  };

 private:
  static constexpr std::size_t kBlocks = 0x110000 / kBlockSize;

  [[gnu::noinline]] const Block* buildAt(std::size_t index) const {
    std::lock_guard lock(building_);
    const Block* block = blocks_[index].load(std::memory_order_relaxed);
    if (block == nullptr) {
      auto built = std::make_unique<Block>();
      build_(static_cast<char32_t>(index << kBlockBits), *built);
      owned_[index] = std::move(built);
      block = owned_[index].get();
      blocks_[index].store(block, std::memory_order_release);
    }
    return block;
  }

  Builder build_;
  mutable std::array<std::atomic<const Block*>, kBlocks> blocks_{};
  mutable std::array<std::unique_ptr<Block>, kBlocks> owned_;
  mutable std::mutex building_;
};

}  // namespace orvane::text

#endif  // ORVANE_COMMON_LAZY_BLOCK_TABLE_H_
