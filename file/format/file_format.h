// The Xelo file: the one place, beside docs/file-format.md, that states its bytes.
//
// A file is a header, any number of frames, an index and a trailer, all little-endian. Frames
// are independent: each carries its own position, lengths and checksums, so a reader can check
// and decode any one alone, find them again by their sync marker after damage, and a writer
// stopped at any point leaves every complete frame readable. The index is written last and found
// from the end through the trailer; a file without one is read by scanning its frames.
//
// Header (kFixedHeaderBytes = 48 in versions 1.0, 2.0 and 3.0, then the attributes, then a
// CRC-32C):
//    0  8  magic 89 58 45 4C 4F 0D 0A 1A ("\x89XELO\r\n\x1a": not text, and a transfer that
//          changes line ends or stops at ^Z is seen at once)
//    8  2  major version: a reader refuses a major it does not know. Version 2 frames may code
//          a channel as differences or as a side or mid of a pair (the entries' bytes 10 and
//          11); version 1 wrote those bytes 0, which in version 2 means the channel's values
//          coded by the block as they are, so a version 1 file is read as version 2. Version 3
//          adds the predicted storage; a writer that may store it writes 3, which readers of
//          version 2 refuse by its number, and one that stores blocks, plain and packed values
//          only writes 2, so that they read it
//   10  2  minor version: later minors only add what this one's readers may skip
//   12  4  fixed bytes F: where the attributes start (48 here; a later minor may add fields
//          before them, which this version's readers skip)
//   16  1  value kind: 0 unsigned, 1 signed 32-bit
//   17  1  sample bits: 0 when unknown, else 1..32, the width the values came from (audio)
//   18  2  channel count, 1..kMaxChannels
//   20  4  frame length: values per channel in a frame as the writer makes them, 1..
//          kMaxFrameLength; only the last frame of each write (or append) is shorter
//   24  8  sample rate in Hz, IEEE-754 binary64; 0 when none, else finite and > 0
//   32  8  start time: signed nanoseconds since 1970-01-01T00:00:00 UTC (when flag bit 0)
//   40  4  flags: bit 0, a start time is present; other bits are 0 and ignored by readers
//   44  4  attribute bytes A, at most kMaxAttributeBytes
//    F  A  attributes: a UTF-8 JSON object (empty when A = 0)
//  F+A  4  CRC-32C of bytes 0 .. F+A-1
//
// Frame (starts right after the header or the frame before it):
//    0  4  sync F0 58 46 52
//    4  4  frame bytes: the whole frame, this header to its last CRC included
//    8  8  sequence number: 0 for the first frame, then one more each
//   16  8  first value: the index, per channel, of the frame's first value
//   24  4  values per channel in this frame, 1..kMaxFrameLength
//   28  2  channel count, as the header's (a frame can be recovered without the header)
//   30  1  blocks per channel B, 1..kMaxBlocksPerChannel: consecutive stretches of the channel's
//          values, so that a reader may decode them side by side
//   31  1  flags: bit 0, signed values (as the header's value kind); others 0
//   32  4  values CRC-32C: over the decoded values, channel after channel, each as 4 bytes;
//          checked on every decode, since no check of the stored bytes proves the values
//   36  4  header CRC-32C of bytes 0..35, so a scanner can trust the frame bytes before it
//          reads that far
//   40  12 x channels x B  entries, channel after channel, its B blocks in order:
//          4 stored bytes, 4 value count (>= 1; a channel's counts add up to the frame's),
//          1 storage (0: a block of the codec's format; 1: the values plainly; 2: packed;
//          3, from version 3: predicted, see "Predicted" below; the writer keeps the fewest
//          bytes), 1 width w (storage 1: bytes a plain value, 1..4; storage 2: bits a packed
//          value, 1..32; storage 3: the predictor's order, 0..kMaxPredictorOrder; 0 for a
//          block), 1 differences p (0..kMaxOrder - 1, and 0 for storage 3; see "Coding"
//          below), 1 channel form (0..3, the same in every entry of
//          a channel; see "Pairs" below). Plain values are w little-endian bytes each,
//          sign-extended when the stretch is signed (zero-extended when not), after its first p
//          values, which take 4 bytes each (differences leave them as large as the values): the
//          writer takes the fewest bytes that hold every value after those, so 16-bit samples cost
//          2 bytes, not 4, and a walk's steps below 128 one byte. Packed values: the first p values
//          in 4 bytes each, a base (4 bytes, the least of the others), then each other value less
//          the base (modulo 2^32) in w bits, least significant bit first, bytes filled from their
//          bit 0, the last byte's unused bits zero: ceil(w x (count - p) / 8) bytes. A stretch is
//          signed when the frame's values are, and whenever it holds differences (p > 0) or a side;
//          the base is the least as the stretch's kind orders them
//    .  .  the stored bytes of every entry, in entry order, with no padding
//  end  4  frame CRC-32C over every byte of the frame before it, checked before any decoding
//
// Coding. The block codes each value as its difference from the one before: a prediction of
// order 1. An entry with p > 0 stores its stretch's values differenced p times first, each
// time keeping the first value, D(y) = y0, y1 - y0, y2 - y1, ... (modulo 2^32), so the block
// codes differences of order p + 1 after p + 1 values that hold the start; a reader undoes it
// with p running sums. Orders stop at 3: every signal measured codes worse at 3 than at 2
// (each order adds noise's differences once more, so 4 pays only where third differences are
// already below the noise), and each order tried costs the writer a pass over the values.
//
// Predicted (storage 3). A linear predictor of order P (the entry's width) with integer
// coefficients c1..cP and a shift s predicts each value from the P before it, and the
// residuals are stored in a Rice code whose parameter changes from partition to partition.
// With x the stretch's values taken as signed 32-bit integers:
//    pred(n) = floor((c1 x[n-1] + ... + cP x[n-P]) / 2^s), the sum exact (|c| < 2^23, so
//              it fits 64 bits)
//    for n < P: pred(n) = x[n-1], and pred(0) = 0
//    e(n) = x[n] - pred(n) modulo 2^32, as a signed 32-bit integer, and u(n) = 2e (e >= 0)
//    or -2e - 1 (e < 0), the zigzag that makes small magnitudes small numbers
// So every value decodes from integers alone, the same on every platform. The stored bytes:
//    0  1  shift s, 0..kMaxPredictorShift
//    1  1  partition bits r, kMinPartitionBits..kMaxPartitionBits: the stretch's residuals,
//          all `count` of them, go in partitions of 2^r, the last one shorter
//    2  1  coefficient bytes b, kMinCoefficientBytes..kMaxCoefficientBytes: 2 hold most
//          predictors; 3 the fine ones of a slow, loud tone, whose poles lie so near the unit
//          circle that 16 bits cannot place them
//    3  bP coefficients c1..cP, each a signed integer of b bytes
//    .  m  m = ceil(count / 2^r) Rice parameters, a byte a partition: k, 0..kMaxRiceParameter,
//          or, where r <= kMaxZeroPartitionBits, kZeroPartition: every residual of the
//          partition is 0 and takes no bits (silence, a constant, a ramp its predictor
//          follows), which bounds a stretch to 2^kMaxZeroPartitionBits values a byte
//    .  4  U, the bytes of the quotients
//    .  U  quotients: for every residual of the partitions with a parameter k, q = u >> k as q
//          zero bits and a one, or when q >= kRiceEscape as kRiceEscape zeros and a one; bits
//          from bit 0 of each byte up, the last byte's unused high bits zero, and no byte after
//          the one that holds the last residual's one
//    .  L  remainders: every such residual's low k bits, least significant first, one after
//          the other across partitions: L = ceil(sum of the k / 8) bytes, unused bits zero
//    .  4E escapes: for each of the E residuals whose quotient reached kRiceEscape, u >> k as
//          4 bytes, in order
// Quotients and remainders are apart so that a reader finds the quotients from the ones'
// positions alone and takes the remainders as fixed-width fields, and neither waits on the other.
// Rice codes are the optimal prefix codes of geometric distributions, which the residuals of
// a good prediction nearly follow; an escape bounds a rare large residual to 57 bits.
//
// Pairs. Two adjacent channels c, c + 1 (left L, right R) may be stored as one of them and
// their side S = L - R, or as their mid M = floor((L + R) / 2) and side; the forms, as each
// channel's entries name them:
//    c: 0, c + 1: 0    L and R as they are
//    c: 0, c + 1: 2    L and S (the right's entries hold S; R = L - S)
//    c: 1, c + 1: 0    S and R (the left's entries hold S; L = S + R)
//    c: 3, c + 1: 2    M and S: L = M + ((S + (S & 1)) >> 1) in 64 bits, R = L - S; the
//                      side's lowest bit is the one the mid's floor drops
// A side of 32-bit values may need 33 bits: a writer pairs channels in a frame only when
// every side of it lies in -2^31 .. 2^31 - 1, and stores it as that 32-bit integer. The
// differences of an entry are taken after the pairing and undone before it.
//
// Index (after the last frame):
//    0  4  sync F0 58 49 44
//    4  4  entry bytes E: 16 in minor 0; from minor 1, 16 + 8 x channels; a later minor may
//          widen entries further, and readers read the fields they know of each
//    8  8  frame count n
//   16  8  values per channel in the whole file
//   24  4  values check: CRC-32C over the frames' values CRCs in order, each as 4 bytes
//   28  4  zero
//   32  n x E  entries: 8 frame offset in the file, 8 first value, then (when E >= 16 + 8 x
//          channels) for each channel its least and greatest value in the frame, 4 bytes each,
//          as the file's kind orders them: an overview of any range (its envelope, where a bound
//          is passed) is read from the index alone, decoding only frames it cuts or must look in
//   32+nE 4  CRC-32C of every byte of the index before it
//
// Trailer (the file's last kTrailerBytes):
//    0  8  index offset
//    8  8  index bytes, its CRC included
//   16  4  CRC-32C of trailer bytes 0..15
//   20  4  end mark F0 58 45 4E
//
// CRC-32C is the Castagnoli CRC (reflected polynomial 0x82F63B78, initial and final value
// 0xFFFFFFFF), the one iSCSI and Zarr use: crc32c("123456789") = 0xE3069283.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xelo::file {

constexpr uint8_t kMagic[8] = {0x89, 0x58, 0x45, 0x4C, 0x4F, 0x0D, 0x0A, 0x1A};
constexpr uint16_t kMajorVersion = 3;
constexpr uint16_t kBlocksOnlyMajorVersion = 2;  // no predicted storage: version 2 readers read it
constexpr uint16_t kOldestMajorVersion = 1;      // the oldest a reader of this version reads
constexpr bool knownMajorVersion(uint16_t major) {
    return major >= kOldestMajorVersion && major <= kMajorVersion;
}
// Minor 1 adds each frame's least and greatest values to the index.
constexpr uint16_t kMinorVersion = 1;
constexpr uint16_t kExtremesMinorVersion = 1;

// Header.
constexpr uint32_t kFixedHeaderBytes = 48;
constexpr size_t kMagicOffset = 0;
constexpr size_t kMajorOffset = 8;
constexpr size_t kMinorOffset = 10;
constexpr size_t kFixedBytesOffset = 12;
constexpr size_t kValueKindOffset = 16;
constexpr size_t kSampleBitsOffset = 17;
constexpr size_t kChannelsOffset = 18;
constexpr size_t kFrameLengthOffset = 20;
constexpr size_t kRateOffset = 24;
constexpr size_t kStartOffset = 32;
constexpr size_t kHeaderFlagsOffset = 40;
constexpr size_t kAttributeBytesOffset = 44;
constexpr uint8_t kValueKindUnsigned = 0;
constexpr uint8_t kValueKindSigned = 1;
constexpr uint32_t kHeaderFlagStart = 1u << 0;

// Frame.
constexpr uint8_t kFrameSync[4] = {0xF0, 0x58, 0x46, 0x52};
constexpr uint32_t kFrameHeaderBytes = 40;
constexpr size_t kFrameBytesOffset = 4;
constexpr size_t kSequenceOffset = 8;
constexpr size_t kFirstValueOffset = 16;
constexpr size_t kFrameValuesOffset = 24;
constexpr size_t kFrameChannelsOffset = 28;
constexpr size_t kBlocksPerChannelOffset = 30;
constexpr size_t kFrameFlagsOffset = 31;
constexpr size_t kValuesCrcOffset = 32;
constexpr size_t kFrameHeaderCrcOffset = 36;
constexpr uint8_t kFrameFlagSigned = 1u << 0;
constexpr uint32_t kEntryBytes = 12;
constexpr size_t kEntryStoredBytesOffset = 0;
constexpr size_t kEntryValuesOffset = 4;
constexpr size_t kEntryStorageOffset = 8;
constexpr size_t kEntryPlainBytesOffset = 9;
constexpr uint8_t kStorageBlock = 0;
constexpr uint8_t kStoragePlain = 1;
constexpr uint8_t kStoragePacked = 2;
constexpr uint32_t kMaxPackedBits = 32;
constexpr uint8_t kStoragePredicted = 3;  // in version 3 and later
constexpr uint32_t kMaxPredictorOrder = 32;
constexpr uint32_t kMaxPredictorShift = 22;
constexpr uint32_t kMinCoefficientBytes = 2;
constexpr uint32_t kMaxCoefficientBytes = 3;
constexpr uint32_t kMinPartitionBits = 4;
constexpr uint32_t kMaxPartitionBits = 16;
constexpr uint32_t kMaxRiceParameter = 31;
constexpr uint8_t kZeroPartition = 255;
constexpr uint32_t kMaxZeroPartitionBits = 6;
constexpr uint32_t kRiceEscape = 24;
constexpr size_t kPredictedShiftOffset = 0;
constexpr size_t kPredictedPartitionBitsOffset = 1;
constexpr size_t kPredictedCoefficientBytesOffset = 2;
constexpr size_t kPredictedCoefficientsOffset = 3;
constexpr uint32_t kQuotientBytesBytes = 4;
constexpr uint32_t kEscapeBytes = 4;
constexpr size_t kEntryDifferencesOffset = 10;
constexpr size_t kEntryFormOffset = 11;
constexpr uint32_t kMaxOrder = 3;           // so differences p run 0 .. kMaxOrder - 1
constexpr uint8_t kFormOwn = 0;             // the channel's values
constexpr uint8_t kFormSideOfNext = 1;      // a pair's left holding L - R (R follows)
constexpr uint8_t kFormSideOfPrevious = 2;  // a pair's right holding L - R
constexpr uint8_t kFormMid = 3;             // a pair's left holding floor((L + R) / 2)
constexpr uint32_t kPlainValueBytes = 4;    // the most a plain value takes
constexpr uint32_t kCrcBytes = 4;

// Index and trailer.
constexpr uint8_t kIndexSync[4] = {0xF0, 0x58, 0x49, 0x44};
constexpr uint32_t kIndexHeaderBytes = 32;
constexpr uint32_t kIndexEntryBytes = 16;  // the fields every minor's entry starts with
constexpr size_t kIndexEntryBytesOffset = 4;
constexpr size_t kIndexFrameCountOffset = 8;
constexpr size_t kIndexTotalValuesOffset = 16;
constexpr size_t kIndexValuesCheckOffset = 24;
constexpr size_t kIndexEntryFrameOffsetOffset = 0;  // in an entry: the frame's byte offset
constexpr size_t kIndexEntryFirstValueOffset = 8;   // and the first value it holds
constexpr size_t kIndexEntryExtremesOffset = 16;    // from minor 1: each channel's least, greatest
constexpr uint32_t kIndexExtremesBytes = 8;         // a channel's two values
// An index entry of a file that keeps its frames' least and greatest values.
constexpr uint32_t indexEntryBytesWithExtremes(uint32_t channels) {
    return kIndexEntryBytes + kIndexExtremesBytes * channels;
}
constexpr uint8_t kEndMark[4] = {0xF0, 0x58, 0x45, 0x4E};
constexpr uint32_t kTrailerBytes = 24;
constexpr size_t kTrailerIndexOffset = 0;
constexpr size_t kTrailerIndexBytesOffset = 8;
constexpr size_t kTrailerCrcOffset = 16;
constexpr size_t kTrailerEndMarkOffset = 20;

// Limits. A frame's values (all channels) stay below 2^26, so the largest frame, every value
// stored plainly, with its entries, stays far below 2^32 bytes, and a block's count fits its
// 32-bit field.
constexpr uint32_t kMaxChannels = 4096;
constexpr uint32_t kMaxFrameLength = 1u << 24;
constexpr uint64_t kMaxFrameValues = 1u << 26;  // values per frame, all channels together
constexpr uint32_t kMaxBlocksPerChannel = 64;
constexpr uint32_t kMaxAttributeBytes = 1u << 24;
// No storage holds more than 64 values a byte (a predicted stretch's partitions of zeros, a
// byte each; every other storage takes a bit a value at the least), so a frame's claim of
// values is checked against its bytes, and an index's against its frames' spacing, before any
// memory is sized by it: at most 256 bytes of values for each byte read.
constexpr uint64_t kMostValuesPerByte = uint64_t{1} << kMaxZeroPartitionBits;
// The most values (all channels) `bytes` bytes of frames can hold.
constexpr uint64_t mostValuesIn(uint64_t bytes) { return bytes * kMostValuesPerByte; }

// The default frame: 2^17 values per channel, 8 blocks of 2^14 each at level 0 (32 of 2^12
// above). On a random walk (about a byte a value) a frame's own bytes (header, entries, CRC and
// index entry: 68 + 12 a block, so 164 for one channel at 8 blocks) are about 0.13% of its
// stored bytes, a slice decodes at most 2^17 values too many, and a writer holds a frame of at
// most 512 KiB per channel.
constexpr uint32_t kDefaultFrameLength = 1u << 17;
// The frame length a writer takes when none is asked for: the default, or for so many channels
// that its frame would pass the most a frame holds, the longest that fits.
constexpr uint32_t defaultFrameLength(uint32_t channels) {
    return channels == 0 || uint64_t{kDefaultFrameLength} * channels <= kMaxFrameValues
               ? kDefaultFrameLength
               : uint32_t(kMaxFrameValues / channels);
}

}  // namespace xelo::file
