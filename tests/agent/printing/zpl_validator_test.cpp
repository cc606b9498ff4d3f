/*
 * Checks which message validate_zpl_payload gives when one valid label job is altered in a small
 * way. Each case names an edit and the expected outcome, and a single parameterised test runs them
 * all on the same generated job. The suites follow the job from header to trailer. Since a
 * validator reports one message, the expected text also fixes the order of the checks when an edit
 * breaks several rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent/printing/payload_validation.hpp"
#include "tests/agent/printing/validator_cases.hpp"
#include "tests/support/label_generator.hpp"

namespace lumivexora::test {
namespace {

// The messages are compared with the validator's answer, so a change of wording there must be
// repeated here.
constexpr std::string_view BAD_JOB = "Получено некорректное задание ZPL";
constexpr std::string_view LABEL_SIZE = "Размер этикетки выходит за допустимые пределы";
constexpr std::string_view SETTINGS = "Настройки принтера выходят за допустимые пределы";
constexpr std::string_view WIDTH = "Ширина изображения ZPL не соответствует этикетке";
constexpr std::string_view SIZE = "Размер изображения ZPL не соответствует этикетке";
constexpr std::string_view DAMAGED = "Изображение этикетки ZPL повреждено";
constexpr std::string_view BAD_DATA = "Изображение этикетки ZPL содержит недопустимые данные";
constexpr std::string_view NO_PRINT = "В задании ZPL отсутствует безопасная команда печати";

// Base: one 80 x 80 dot label (10 mm at 203 dpi): 10 row bytes, 800 raster bytes.
const std::string GRAPHIC = "^GFA,800,800,10,";
// Twenty-four bytes, and the last thing in the job. RasterCutShort relies on this length to reach
// the end of the raster, so it must match what the generator writes.
const std::string TRAILER = "\r\n^FS\r\n^PQ1,0,1,N\r\n^XZ\r\n";

// Holds no state; it only gives the suites a name to attach their cases to.
class ZplMutation : public ::testing::TestWithParam<MutationCase> {};

// The job is generated afresh for each case, so edits do not add up. In the HeaderLayout suite a
// wrong digit count is already a layout error: "^PW8" gives BAD_JOB and never reaches the size
// limits.
TEST_P(ZplMutation, OneLabelJob_GivesFirstFailedRuleMessage) {
  expect_mutation_outcome(printing::validate_zpl_payload,
                          make_label_job(Language::zpl, {10, 10, 203, 1}), GetParam());
}

// The first eleven lines.
INSTANTIATE_TEST_SUITE_P(
    HeaderLayout, ZplMutation,
    ::testing::Values(
        MutationCase{"StartChanged", replace("^XA", "^XB"), BAD_JOB},
        MutationCase{"CommandAfterStart", replace("^XA\r\n", "^XA\r\n^DFR:A.ZPL^FS\r\n"), BAD_JOB},
        MutationCase{"WidthOneDigit", replace("^PW80", "^PW8"), BAD_JOB},
        MutationCase{"WidthSixDigits", replace("^PW80", "^PW000080"), BAD_JOB},
        MutationCase{"LengthSevenDigits", replace("^LL80", "^LL0000080"), BAD_JOB},
        MutationCase{"HomeMoved", replace("^LH0,0", "^LH10,0"), BAD_JOB},
        MutationCase{"LabelShift", replace("^LS0", "^LS10"), BAD_JOB},
        MutationCase{"MediaTracking", replace("^MNY", "^MNN"), BAD_JOB},
        MutationCase{"CutterMode", replace("^MMT", "^MMC"), BAD_JOB},
        MutationCase{"DarknessThreeDigits", replace("~SD15", "~SD015"), BAD_JOB},
        MutationCase{"SpeedWithMoreParameters", replace("^PR4", "^PR4,4"), BAD_JOB},
        MutationCase{"FieldMoved", replace("^FO0,0", "^FO10,0"), BAD_JOB},
        MutationCase{"BinaryGraphic", replace("^GFA,", "^GFB,"), BAD_JOB},
        MutationCase{"TotalTenDigits", replace(GRAPHIC, "^GFA,1234567890,800,10,"), BAD_JOB},
        MutationCase{"RowBytesSixDigits", replace(GRAPHIC, "^GFA,800,800,000010,"), BAD_JOB},
        MutationCase{"LowerCaseCommand", replace("^LL80", "^ll80"), BAD_JOB}),
    case_name);

// Each value lies one dot outside a limit. A width of 1277 would also need 160 row bytes, not 10,
// and a length of 3545 would not fit the 800 raster bytes, so LABEL_SIZE here shows that the
// limits are checked before the graphic. The last case shows the same against the printer
// settings.
INSTANTIATE_TEST_SUITE_P(
    LabelSize, ZplMutation,
    ::testing::Values(MutationCase{"WidthBelow80", replace("^PW80", "^PW79"), LABEL_SIZE},
                      MutationCase{"WidthAbove1276", replace("^PW80", "^PW1277"), LABEL_SIZE},
                      MutationCase{"LengthAbove3544", replace("^LL80", "^LL3545"), LABEL_SIZE},
                      MutationCase{"SizeBeforeSettings",
                                   all_of({replace("^PW80", "^PW79"), replace("~SD15", "~SD99")}),
                                   LABEL_SIZE}),
    case_name);

// Darkness 30 is the last value accepted. Speed is read as a decimal number, so "04.50" passes as
// 4.5, while 0.5 and 6.01 fall outside the range.
INSTANTIATE_TEST_SUITE_P(
    PrinterSettings, ZplMutation,
    ::testing::Values(MutationCase{"DarknessThirty", replace("~SD15", "~SD30"), ACCEPTED},
                      MutationCase{"DarknessAboveThirty", replace("~SD15", "~SD31"), SETTINGS},
                      MutationCase{"SpeedDecimal", replace("^PR4", "^PR04.50"), ACCEPTED},
                      MutationCase{"SpeedBelowOne", replace("^PR4", "^PR0.5"), SETTINGS},
                      MutationCase{"SpeedAboveSix", replace("^PR4", "^PR6.01"), SETTINGS}),
    case_name);

// Row bytes against the width (576 dots need 72 bytes).
INSTANTIATE_TEST_SUITE_P(
    RowBytes, ZplMutation,
    ::testing::Values(MutationCase{"RowBytesOneMore", replace(GRAPHIC, "^GFA,800,800,11,"), WIDTH},
                      MutationCase{"Width576RowBytes73",
                                   all_of({replace("^PW80", "^PW576"),
                                           replace(GRAPHIC, "^GFA,800,800,73,")}),
                                   WIDTH}),
    case_name);

// The graphic's total and sent byte counts.
INSTANTIATE_TEST_SUITE_P(
    GraphicTotals, ZplMutation,
    ::testing::Values(MutationCase{"TotalOneMore", replace(GRAPHIC, "^GFA,801,800,10,"), SIZE},
                      MutationCase{"SentDiffers", replace(GRAPHIC, "^GFA,800,799,10,"), SIZE},
                      MutationCase{"HugeTotals", replace(GRAPHIC, "^GFA,999999999,999999999,10,"),
                                   SIZE},
                      MutationCase{"TotalsLeadingZeros",
                                   replace(GRAPHIC, "^GFA,000000800,0800,00010,"), ACCEPTED}),
    case_name);

// Removes the trailer and one digit, which leaves 1599 of the 1600 hex digits that 800 bytes need.
// With the trailer left in place, enough characters would follow the header and the shortage would
// not show as a length.
INSTANTIATE_TEST_SUITE_P(RasterLength, ZplMutation,
                         ::testing::Values(MutationCase{"RasterCutShort",
                                                        drop_last(TRAILER.size() + 1), DAMAGED}),
                         case_name);

// Offsets count hex digits from the end of the graphic header, so 0 and 1599 are the first and
// last of 1600. Lower-case hex is refused although it has a numeric meaning, and 0xC6 is negative
// where char is signed.
INSTANTIATE_TEST_SUITE_P(
    RasterCharacters, ZplMutation,
    ::testing::Values(
        MutationCase{"LowerCaseHexAtStart", set_byte_after(GRAPHIC, 0, 'f'), BAD_DATA},
        MutationCase{"LetterGInMiddle", set_byte_after(GRAPHIC, 777, 'G'), BAD_DATA},
        MutationCase{"HighByteAtEnd", set_byte_after(GRAPHIC, 1599, '\xC6'), BAD_DATA},
        MutationCase{"CompressionCharacter", set_byte_after(GRAPHIC, 64, ':'), BAD_DATA}),
    case_name);

// The raster is measured by its declared size, so an extra "0" is met where the trailer should
// begin and gives NO_PRINT, not DAMAGED. One byte missing at the end is a trailer fault, but one
// extra line feed after it is BAD_JOB.
INSTANTIATE_TEST_SUITE_P(
    Trailer, ZplMutation,
    ::testing::Values(MutationCase{"TwoCopies", replace("^PQ1,0,1,N", "^PQ2,0,1,N"), NO_PRINT},
                      MutationCase{"RasterOneCharacterLonger", replace(TRAILER, "0" + TRAILER),
                                   NO_PRINT},
                      MutationCase{"EndWithoutFinalLf", drop_last(1), NO_PRINT},
                      MutationCase{"TrailingLf", append("\n"), BAD_JOB}),
    case_name);

}  // namespace
}  // namespace lumivexora::test
