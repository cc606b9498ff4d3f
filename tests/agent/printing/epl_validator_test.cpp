/*
 * Runs the EPL payload validator over a correct one-label job that has been changed in one place,
 * and checks which message comes back. Each suite below hands MutationCase values (name, change,
 * expected outcome) to the one EplMutation test, which builds the job afresh for each case. The
 * suites go from the header layout to the print command, and a few cases expect ACCEPTED to pin
 * the allowed side of a limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent/printing/payload_validation.hpp"
#include "tests/agent/printing/validator_cases.hpp"
#include "tests/support/label_generator.hpp"

namespace lumivexora::test {
namespace {

constexpr std::string_view BAD_JOB = "Получено некорректное задание EPL";
constexpr std::string_view LABEL_SIZE = "Размер этикетки выходит за допустимые пределы";
constexpr std::string_view SETTINGS = "Настройки принтера выходят за допустимые пределы";
constexpr std::string_view WIDTH = "Ширина изображения EPL не соответствует этикетке";
constexpr std::string_view DAMAGED = "Изображение этикетки EPL повреждено";
constexpr std::string_view NO_PRINT = "В задании EPL отсутствует безопасная команда печати";

// Base: one 80 x 80 dot label (10 mm at 203 dpi): "GW0,0,10,80," and 800 raster bytes.
const std::string GRAPHIC = "GW0,0,10,80,";
// Six bytes after the raster: CR LF, P1, CR LF. The RasterLength cases count on this size.
const std::string TRAILER = "\r\nP1\r\n";

class EplMutation : public ::testing::TestWithParam<MutationCase> {};

TEST_P(EplMutation, OneLabelJob_GivesFirstFailedRuleMessage) {
  // The first failed rule decides the message. With q1277 the 10 row bytes do not fit the width
  // either, yet LABEL_SIZE is expected; a height of 3545 also asks for more than the 800 raster
  // bytes.
  expect_mutation_outcome(printing::validate_epl_payload,
                          make_label_job(Language::epl, {10, 10, 203, 1}), GetParam());
}

// The first five lines.
INSTANTIATE_TEST_SUITE_P(
    HeaderLayout, EplMutation,
    ::testing::Values(
        MutationCase{"CommandBeforeClear", replace("N\r\n", "OD\r\nN\r\n"), BAD_JOB},
        MutationCase{"ClearWithoutCr", replace("N\r\n", "N\n"), BAD_JOB},
        MutationCase{"WidthOneDigit", replace("q80", "q8"), BAD_JOB},
        MutationCase{"WidthSixDigits", replace("q80", "q000080"), BAD_JOB},
        MutationCase{"SpeedSeven", replace("S4", "S7"), BAD_JOB},
        MutationCase{"SpeedZero", replace("S4", "S0"), BAD_JOB},
        MutationCase{"SpeedTwoDigits", replace("S4", "S44"), BAD_JOB},
        MutationCase{"DensityThreeDigits", replace("D8", "D100"), BAD_JOB},
        MutationCase{"GraphicMoved", replace(GRAPHIC, "GW8,0,10,80,"), BAD_JOB},
        MutationCase{"RowBytesFiveDigits", replace(GRAPHIC, "GW0,0,00010,80,"), BAD_JOB},
        MutationCase{"HeightOneDigit", replace(GRAPHIC, "GW0,0,10,8,"), BAD_JOB},
        MutationCase{"HeightSevenDigits", replace(GRAPHIC, "GW0,0,10,0000080,"), BAD_JOB}),
    case_name);

// The label size: the width from q, the height from GW.
INSTANTIATE_TEST_SUITE_P(
    LabelSize, EplMutation,
    ::testing::Values(MutationCase{"WidthBelow80", replace("q80", "q79"), LABEL_SIZE},
                      MutationCase{"WidthAbove1276", replace("q80", "q1277"), LABEL_SIZE},
                      MutationCase{"HeightBelow80", replace(GRAPHIC, "GW0,0,10,79,"), LABEL_SIZE},
                      MutationCase{"HeightAbove3544", replace(GRAPHIC, "GW0,0,10,3545,"),
                                   LABEL_SIZE},
                      MutationCase{"HugeHeight", replace(GRAPHIC, "GW0,0,10,999999,"), LABEL_SIZE}),
    case_name);

// A speed outside 1 to 6 already fails the header layout, as SpeedSeven above shows, while D16 has
// a readable layout and fails on its value.
INSTANTIATE_TEST_SUITE_P(
    PrinterSettings, EplMutation,
    ::testing::Values(MutationCase{"SpeedOne", replace("S4", "S1"), ACCEPTED},
                      MutationCase{"SpeedSix", replace("S4", "S6"), ACCEPTED},
                      MutationCase{"DensityFifteen", replace("D8", "D15"), ACCEPTED},
                      MutationCase{"DensitySixteen", replace("D8", "D16"), SETTINGS}),
    case_name);

// Row bytes against the width.
INSTANTIATE_TEST_SUITE_P(
    RowBytes, EplMutation,
    ::testing::Values(MutationCase{"RowBytesOneMore", replace(GRAPHIC, "GW0,0,11,80,"), WIDTH},
                      MutationCase{"RowBytesLeadingZeros", replace(GRAPHIC, "GW0,0,0010,000080,"),
                                   ACCEPTED}),
    case_name);

// Dropping 7 bytes takes the trailer and one raster byte, leaving 799 of 800. At 81 rows the label
// announces 810 bytes, but 800 raster and 6 trailer bytes make 806, so the trailer cannot fill the
// gap.
INSTANTIATE_TEST_SUITE_P(
    RasterLength, EplMutation,
    ::testing::Values(MutationCase{"RasterCutShort", drop_last(TRAILER.size() + 1), DAMAGED},
                      MutationCase{"TallerThanRaster", replace(GRAPHIC, "GW0,0,10,81,"), DAMAGED}),
    case_name);

// The raster is whole in these cases. A trailer that differs or ends early gives NO_PRINT; an
// extra byte after a complete trailer gives BAD_JOB, the message for a wrong layout.
INSTANTIATE_TEST_SUITE_P(
    PrintCommand, EplMutation,
    ::testing::Values(MutationCase{"TwoCopies", replace(TRAILER, "\r\nP2\r\n"), NO_PRINT},
                      MutationCase{"EndWithoutFinalLf", drop_last(1), NO_PRINT},
                      MutationCase{"TrailingLf", append("\n"), BAD_JOB}),
    case_name);

}  // namespace
}  // namespace lumivexora::test
