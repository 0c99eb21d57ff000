#include "core/storage/ByteReaders.h"

#include <gtest/gtest.h>

#include "core/storage/Bytes.h"

namespace lh {
namespace {

TEST(ByteReaders, ReadLeastSignificantByteFirst) {
  const Bytes four{0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(uint32LE(four, 0), 0x04030201u);

  const Bytes eight{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(uint64LE(eight, 0), 0x8000000000000001ull);
}

TEST(ByteReaders, ReadAtAnOffsetWithTheTopBitSet) {
  // A read that would sign-extend if the bytes were widened as signed chars.
  const Bytes bytes{0xAA, 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
  EXPECT_EQ(uint32LE(bytes, 1), 0xFCFDFEFFu);
  EXPECT_EQ(uint64LE(bytes, 1), 0xF8F9FAFBFCFDFEFFull);
  EXPECT_EQ(uint32LE(bytes, 5), 0xF8F9FAFBu);  // the last four bytes of the buffer
}

}  // namespace
}  // namespace lh
