/*
 * Checks which message the CPCL payload validation gives when one detail of a valid one-label job
 * is changed. The parameterised test builds the same base job for each case and hands it over with
 * the case's edit and expected outcome. The suites go from the header to the trailer; as one edit
 * can break several rules at once, they also fix the order in which rules are applied. The last
 * test builds a larger job by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent/printing/payload_validation.hpp"
#include "tests/agent/printing/validator_cases.hpp"
#include "tests/support/label_generator.hpp"

namespace lumivexora::test {
namespace {

constexpr std::string_view BAD_JOB = "Получено некорректное задание CPCL";
constexpr std::string_view LABEL_SIZE = "Размер этикетки выходит за допустимые пределы";
constexpr std::string_view SIZE = "Размер изображения CPCL не соответствует этикетке";
constexpr std::string_view DAMAGED = "Изображение этикетки CPCL повреждено";
constexpr std::string_view BAD_DATA = "Изображение этикетки CPCL содержит недопустимые данные";
constexpr std::string_view NO_PRINT = "В задании CPCL отсутствует безопасная команда печати";

// Base: one 80 x 80 dot label (10 mm at 203 dpi): "EG 10 80 0 0 " and 1600 hex characters.
const std::string GRAPHIC = "EG 10 80 0 0 ";
const std::string TRAILER = "\r\nFORM\r\nPRINT\r\n";

class CpclMutation : public ::testing::TestWithParam<MutationCase> {};

// The number of digits is part of the layout: a label height of 0000080 is refused as a bad job
// although its value is 80, while 000080 as the graphic's row count passes.
TEST_P(CpclMutation, OneLabelJob_GivesFirstFailedRuleMessage) {
  expect_mutation_outcome(printing::validate_cpcl_payload,
                          make_label_job(Language::cpcl, {10, 10, 203, 1}), GetParam());
}

// The first three lines.
INSTANTIATE_TEST_SUITE_P(
    HeaderLayout, CpclMutation,
    ::testing::Values(
        MutationCase{"HorizontalResolution", replace("! 0 200 200 ", "! 0 300 200 "), BAD_JOB},
        MutationCase{"VerticalResolution", replace("! 0 200 200 ", "! 0 200 203 "), BAD_JOB},
        MutationCase{"Offset", replace("! 0 200", "! 8 200"), BAD_JOB},
        MutationCase{"TwoCopies", replace(" 80 1\r\n", " 80 2\r\n"), BAD_JOB},
        MutationCase{"HeightSevenDigits", replace("200 80 1", "200 0000080 1"), BAD_JOB},
        MutationCase{"WidthOneDigit", replace("PAGE-WIDTH 80", "PAGE-WIDTH 8"), BAD_JOB},
        MutationCase{"CommandBeforeGraphic", replace("\r\nEG ", "\r\nCOUNTRY USA\r\nEG "), BAD_JOB},
        MutationCase{"CompressedGraphic", replace("EG ", "CG "), BAD_JOB},
        MutationCase{"GraphicMoved", replace(GRAPHIC, "EG 10 80 8 0 "), BAD_JOB},
        MutationCase{"RowsOneDigit", replace(GRAPHIC, "EG 10 8 0 0 "), BAD_JOB}),
    case_name);

// Both edits also make the label disagree with the unchanged 80 x 80 image, yet the label message
// is expected: the limits come before the image comparison.
INSTANTIATE_TEST_SUITE_P(
    LabelSize, CpclMutation,
    ::testing::Values(MutationCase{"HeightBelow80", replace("200 80 1", "200 79 1"), LABEL_SIZE},
                      MutationCase{"WidthAbove1276", replace("PAGE-WIDTH 80", "PAGE-WIDTH 1277"),
                                   LABEL_SIZE}),
    case_name);

// The image size against the label.
INSTANTIATE_TEST_SUITE_P(
    ImageSize, CpclMutation,
    ::testing::Values(MutationCase{"RowsDiffer", replace(GRAPHIC, "EG 10 79 0 0 "), SIZE},
                      MutationCase{"RowBytesOneMore", replace(GRAPHIC, "EG 11 80 0 0 "), SIZE},
                      MutationCase{"HugeNumbers", replace(GRAPHIC, "EG 9999 999999 0 0 "), SIZE},
                      MutationCase{"LeadingZeros", replace(GRAPHIC, "EG 0010 000080 0 0 "),
                                   ACCEPTED}),
    case_name);

// Takes off the 15 trailer bytes and one hex character, leaving 1599 of 1600. The print command is
// gone too, but the raster length is reported first.
INSTANTIATE_TEST_SUITE_P(RasterLength, CpclMutation,
                         ::testing::Values(MutationCase{"RasterCutShort",
                                                        drop_last(TRAILER.size() + 1), DAMAGED}),
                         case_name);

// Offsets count from the first hex character, 20 to a row: 800 opens row 40 (counting from 0) and
// 1599 is the last one, which a scan ending too early would miss.
INSTANTIATE_TEST_SUITE_P(
    RasterCharacters, CpclMutation,
    ::testing::Values(
        MutationCase{"LowerCaseHex", set_byte_after(GRAPHIC, 3, 'a'), BAD_DATA},
        MutationCase{"LineBreakInRaster", set_byte_after(GRAPHIC, 800, '\n'), BAD_DATA},
        MutationCase{"HighByteAtEnd", set_byte_after(GRAPHIC, 1599, '\x80'), BAD_DATA}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Trailer, CpclMutation,
    ::testing::Values(MutationCase{"FormTwice", replace(TRAILER, "\r\nFORM\r\nFORM\r\nPRINT\r\n"),
                                   NO_PRINT},
                      MutationCase{"EndWithoutFinalLf", drop_last(1), NO_PRINT},
                      MutationCase{"TrailingLf", append("\n"), BAD_JOB}),
    case_name);

TEST(CpclValidator, Label576By400_PassesOnlyWithMatchingRows) {
  // The raster keeps 400 rows whatever `rows` says: 576 / 8 = 72 bytes a row, so 57600 characters.
  // With 399 announced it is also too long, but the size mismatch is reported first.
  const auto label = [](int rows) {
    return "! 0 200 200 400 1\r\nPAGE-WIDTH 576\r\nEG 72 " + std::to_string(rows) + " 0 0 " +
           std::string(2 * 72 * 400, 'F') + TRAILER;
  };

  EXPECT_EQ(outcome_of(printing::validate_cpcl_payload, label(400)), ACCEPTED);
  EXPECT_EQ(outcome_of(printing::validate_cpcl_payload, label(399)), SIZE);
}

}  // namespace
}  // namespace lumivexora::test
