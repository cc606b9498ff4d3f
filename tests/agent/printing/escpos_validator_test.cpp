/*
 * Checks the ESC/POS payload validator in two ways: by changing one label job from the generator
 * through EscposMutation, and by building whole jobs with escpos_label(). A label is the prefix,
 * two 16-bit sizes, the raster and one form feed, and the tests fix which message each broken part
 * gives. The raster bytes in escpos_label() equal the feed byte, so the end of a label has to be
 * found by counting, not by searching.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent/printing/payload_validation.hpp"
#include "tests/agent/printing/validator_cases.hpp"
#include "tests/support/label_generator.hpp"

namespace lumivexora::test {
namespace {

using namespace std::string_literals;

constexpr std::string_view BAD_JOB = "Получено некорректное задание ESC/POS";
constexpr std::string_view SIZE = "Размер изображения ESC/POS выходит за допустимые пределы";
constexpr std::string_view DAMAGED = "Изображение этикетки ESC/POS повреждено";
constexpr std::string_view NO_FEED = "В задании ESC/POS отсутствует безопасная подача этикетки";
constexpr std::string_view NO_LABELS = "В задании ESC/POS нет этикеток";

// The s suffix keeps the final zero byte, giving 6 bytes; from a plain literal the string would
// stop before it.
const std::string PREFIX = "\x1B@\x1Dv0\x00"s;

// row_bytes x rows raster bytes (value 0x0C, the feed byte itself), then `end`.
std::string escpos_label(unsigned row_bytes, unsigned rows, std::string end = "\x0C") {
  std::string label = PREFIX;
  // Both sizes go low byte first: 400 is 0x0190, written 90 01.
  for (unsigned value : {row_bytes, rows}) {
    label += char(value & 0xFF);
    label += char(value >> 8);
  }
  return label + std::string(size_t(row_bytes) * rows, '\x0C') + end;
}

class EscposMutation : public ::testing::TestWithParam<MutationCase> {};

// Base: one 80 x 80 dot label: row bytes 0A 00, rows 50 00, 800 raster bytes, FF.
TEST_P(EscposMutation, OneLabelJob_GivesFirstFailedRuleMessage) {
  expect_mutation_outcome(printing::validate_escpos_payload,
                          make_label_job(Language::escpos, {10, 10, 203, 1}), GetParam());
}

// CommandBefore leaves the label whole but moves it 5 bytes on: a prefix that is present but not
// first is refused.
INSTANTIATE_TEST_SUITE_P(
    Prefix, EscposMutation,
    ::testing::Values(MutationCase{"NoInitialise", replace("\x1B@", "\x1B!"), BAD_JOB},
                      MutationCase{"DoubleWidthMode", replace("v0\x00"s, "v0\x01"s), BAD_JOB},
                      MutationCase{"CommandBefore", replace(PREFIX, "\x1Bp\x00\x19\xFA"s + PREFIX),
                                   BAD_JOB}),
    case_name);

// Sizes are read low byte first: 0A 01 is 266 row bytes and D9 0D is 3545 rows. The larger sizes
// also promise more raster than follows, so SIZE is decided before DAMAGED.
INSTANTIATE_TEST_SUITE_P(
    ImageSize, EscposMutation,
    ::testing::Values(
        MutationCase{"RowBytesNine", replace(PREFIX + "\x0A"s, PREFIX + "\x09"s), SIZE},
        MutationCase{"RowBytes161", replace(PREFIX + "\x0A"s, PREFIX + "\xA1"s), SIZE},
        MutationCase{"RowBytesHighByte", replace(PREFIX + "\x0A\x00"s, PREFIX + "\x0A\x01"s), SIZE},
        MutationCase{"Rows79", replace("\x0A\x00\x50\x00"s, "\x0A\x00\x4F\x00"s), SIZE},
        MutationCase{"Rows3545", replace("\x0A\x00\x50\x00"s, "\x0A\x00\xD9\x0D"s), SIZE},
        MutationCase{"RowsMaximum", replace("\x0A\x00\x50\x00"s, "\x0A\x00\xFF\xFF"s), SIZE}),
    case_name);

// Without its feed the raster is still complete at 800 bytes, but DAMAGED is expected: at least
// one byte has to follow it. At 81 rows 810 bytes are announced and 801 are there.
INSTANTIATE_TEST_SUITE_P(
    RasterLength, EscposMutation,
    ::testing::Values(MutationCase{"RasterEndsThePayload", drop_last(1), DAMAGED},
                      MutationCase{"RasterCutShort", drop_last(2), DAMAGED},
                      MutationCase{"TallerThanRaster",
                                   replace("\x0A\x00\x50\x00"s, "\x0A\x00\x51\x00"s), DAMAGED}),
    case_name);

// In RasterOneByteLonger the byte after the 800 raster bytes is 00, so the 0C behind it does not
// count as the feed.
INSTANTIATE_TEST_SUITE_P(
    Feed, EscposMutation,
    ::testing::Values(
        MutationCase{"LineFeedInsteadOfFormFeed", all_of({drop_last(1), append("\n")}), NO_FEED},
        MutationCase{"RasterOneByteLonger", all_of({drop_last(1), append("\x00\x0C"s)}), NO_FEED},
        MutationCase{"TrailingFormFeed", append("\x0C"), BAD_JOB}),
    case_name);

TEST(EscposValidator, Label72By400_PassesAndNeedsFormFeed) {
  const std::string size = "\x48\x00\x90\x01"s;
  // Checks the helper first: 72 is 0x48, so a wrong size field shows up here and not as a puzzling
  // refusal below.
  ASSERT_EQ(escpos_label(72, 400).substr(PREFIX.size(), 4), size);

  EXPECT_EQ(outcome_of(printing::validate_escpos_payload, escpos_label(72, 400)), ACCEPTED);
  EXPECT_EQ(outcome_of(printing::validate_escpos_payload, escpos_label(72, 400, "")), DAMAGED);
  EXPECT_EQ(outcome_of(printing::validate_escpos_payload, escpos_label(72, 400, "\n")), NO_FEED);
}

TEST(EscposValidator, SizeLimits_BothEndsAccepted) {
  for (auto [row_bytes, rows] : {std::pair{10u, 80u}, {160u, 80u}, {10u, 3544u}, {160u, 3544u}}) {
    EXPECT_EQ(outcome_of(printing::validate_escpos_payload, escpos_label(row_bytes, rows)),
              ACCEPTED)
        << row_bytes << " x " << rows;
  }
}

TEST(EscposValidator, PrefixAndFewerThanFourSizeBytes_RefusedAsBadJob) {
  for (size_t extra = 0; extra < 4; ++extra) {
    // 0 to 3 bytes cannot hold both sizes, so the layout is refused before a size is judged.
    const std::string payload = PREFIX + std::string(extra, '\x50');

    EXPECT_EQ(outcome_of(printing::validate_escpos_payload, payload), BAD_JOB) << extra;
  }
}

TEST(EscposValidator, TwoLabelsOfDifferentSize_Pass) {
  // The second label begins where the first one's counted length ends: 10 prefix and size bytes,
  // 28800 raster bytes and the feed.
  const std::string job = escpos_label(72, 400) + escpos_label(10, 80);

  EXPECT_EQ(outcome_of(printing::validate_escpos_payload, job), ACCEPTED);
  // A fault in the last label refuses the whole job, although the first label is correct.
  EXPECT_EQ(outcome_of(printing::validate_escpos_payload, job.substr(0, job.size() - 1)), DAMAGED);
  EXPECT_EQ(outcome_of(printing::validate_escpos_payload, ""), NO_LABELS);
}

}  // namespace
}  // namespace lumivexora::test
