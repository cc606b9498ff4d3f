/*
 * Checks the TSPL payload validator by feeding it whole jobs and comparing the exact refusal text,
 * or ACCEPTED, with the expected one. Most tables take one generated 58 x 40 mm job, change a few
 * bytes and name the message that must result, so they also pin the order in which the rules are
 * applied. Header-only jobs are tested apart, because they need a generator option instead of a
 * byte change. The raster size table builds its jobs by hand, since there the SIZE line and the
 * bitmap pair vary together.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent/printing/payload_validation.hpp"
#include "tests/agent/printing/validator_cases.hpp"
#include "tests/support/label_generator.hpp"

namespace lumivexora::test {
namespace {

// Compared in full with the text of the thrown refusal, so a wording change in the validator has
// to be repeated here. The rows hold only views of these texts, which works because string
// literals live for the whole run.
constexpr std::string_view BAD_JOB = "Получено некорректное задание TSPL";
constexpr std::string_view LABEL_SIZE = "Размер этикетки выходит за допустимые пределы";
constexpr std::string_view SETTINGS = "Настройки принтера выходят за допустимые пределы";
constexpr std::string_view BAD_COMMAND = "В задании TSPL обнаружена недопустимая команда";
constexpr std::string_view NO_IMAGE = "В задании TSPL отсутствует корректное изображение";
constexpr std::string_view RESOLUTION = "Разрешение изображения не соответствует размеру этикетки";
constexpr std::string_view DAMAGED = "Изображение этикетки повреждено";
constexpr std::string_view NO_PRINT = "В задании TSPL отсутствует безопасная команда печати";
constexpr std::string_view NO_LABELS = "В задании TSPL нет этикеток";

class TsplMutation : public ::testing::TestWithParam<MutationCase> {};

// Base: one 58 x 40 mm label at 203 dpi (58 row bytes, 320 rows).
TEST_P(TsplMutation, OneLabelJob_GivesFirstFailedRuleMessage) {
  // The job is generated anew for each row, so a mutation cannot leak into the next one. The
  // helper first requires the unchanged job to pass, which ties the refusal to the mutation alone.
  expect_mutation_outcome(printing::validate_tspl_payload, make_label_job(Language::tspl),
                          GetParam());
}

// Includes the line end, so that SIZE_LINE + GAP_LINE inserts a complete extra line. The text must
// match the generated header byte for byte, otherwise the replacement finds no anchor and the row
// fails.
const std::string SIZE_LINE = "SIZE 58 mm,40 mm\r\n";
const std::string GAP_LINE = "GAP 2 mm,0 mm\r\n";

// These rows break the written form of the header, whatever the value: 58.125 lies within the
// width limits but has three decimals, so the answer is BAD_JOB and not LABEL_SIZE. In the same
// way DENSITY 100 fails here on its digit count, while DENSITY 16 is well formed and fails later
// as a setting. CUT comes after the last header line, where CLS is due, and is therefore refused
// as a command.
INSTANTIATE_TEST_SUITE_P(
    HeaderLayout, TsplMutation,
    ::testing::Values(
        MutationCase{"SizeKeywordLowerCase", replace("SIZE ", "Size "), BAD_JOB},
        MutationCase{"SizeWithoutBlankBeforeMm", replace("58 mm", "58mm"), BAD_JOB},
        MutationCase{"SizeWithBlankAfterComma", replace("mm,40", "mm, 40"), BAD_JOB},
        MutationCase{"WidthWithThreeDecimals", replace("SIZE 58 ", "SIZE 58.125 "), BAD_JOB},
        MutationCase{"WidthWithBareDot", replace("SIZE 58 ", "SIZE 58. "), BAD_JOB},
        MutationCase{"WidthNegative", replace("SIZE 58 ", "SIZE -58 "), BAD_JOB},
        MutationCase{"LineEndWithoutCr", replace("SPEED 4\r\n", "SPEED 4\n"), BAD_JOB},
        MutationCase{"DensityThreeDigits", replace("DENSITY 8", "DENSITY 100"), BAD_JOB},
        MutationCase{"DirectionChanged", replace("DIRECTION 1,0", "DIRECTION 0,0"), BAD_JOB},
        MutationCase{"ReferenceChanged", replace("REFERENCE 0,0", "REFERENCE 9,0"), BAD_JOB},
        MutationCase{"TearOff", replace("SET TEAR ON", "SET TEAR OFF"), BAD_JOB},
        MutationCase{"GapWithOffset", replace(SIZE_LINE, SIZE_LINE + "GAP 2 mm,1 mm\r\n"), BAD_JOB},
        MutationCase{"GapAfterSpeed", replace("SPEED 4\r\n", "SPEED 4\r\n" + GAP_LINE), BAD_JOB},
        MutationCase{"ExtraCommandInHeader", replace("SET TEAR ON\r\n", "SET TEAR ON\r\nCUT\r\n"),
                     BAD_COMMAND}),
    case_name);

// The label size is checked before the settings and before any label.
INSTANTIATE_TEST_SUITE_P(
    LabelSize, TsplMutation,
    ::testing::Values(
        MutationCase{"WidthAbove108", replace("SIZE 58 ", "SIZE 120 "), LABEL_SIZE},
        MutationCase{"WidthBelow10", replace("SIZE 58 ", "SIZE 9.99 "), LABEL_SIZE},
        MutationCase{"HeightAbove300", replace("mm,40 mm", "mm,300.01 mm"), LABEL_SIZE},
        MutationCase{"HugeWidthDigits", replace("SIZE 58 ", "SIZE " + std::string(400, '9') + " "),
                     LABEL_SIZE},
        MutationCase{"SizeBeforeSettings",
                     replace("SIZE 58 mm,40 mm\r\nSPEED 4", "SIZE 120 mm,40 mm\r\nSPEED 9"),
                     LABEL_SIZE}),
    case_name);

// Values that are well formed but lie at or just past a limit. The base job has no GAP line, so
// the GAP rows insert one directly after SIZE, the place where it is accepted; GapAfterSpeed shows
// the same line refused elsewhere.
INSTANTIATE_TEST_SUITE_P(
    PrinterSettings, TsplMutation,
    ::testing::Values(
        MutationCase{"GapTwoMm", replace(SIZE_LINE, SIZE_LINE + GAP_LINE), ACCEPTED},
        MutationCase{"GapZero", replace(SIZE_LINE, SIZE_LINE + "GAP 0 mm,0 mm\r\n"), SETTINGS},
        MutationCase{"GapAbove12", replace(SIZE_LINE, SIZE_LINE + "GAP 12.01 mm,0 mm\r\n"),
                     SETTINGS},
        MutationCase{"SpeedSix", replace("SPEED 4", "SPEED 6"), ACCEPTED},
        MutationCase{"SpeedAboveSix", replace("SPEED 4", "SPEED 6.5"), SETTINGS},
        MutationCase{"SpeedBelowOne", replace("SPEED 4", "SPEED 0.99"), SETTINGS},
        MutationCase{"DensityFifteen", replace("DENSITY 8", "DENSITY 15"), ACCEPTED},
        MutationCase{"DensityLeadingZero", replace("DENSITY 8", "DENSITY 08"), ACCEPTED},
        MutationCase{"DensitySixteen", replace("DENSITY 8", "DENSITY 16"), SETTINGS}),
    case_name);

// A header followed by something other than CLS is refused as a bad command, not as a job without
// labels; that answer is kept for a job that ends after its header.
INSTANTIATE_TEST_SUITE_P(
    LabelStart, TsplMutation,
    ::testing::Values(MutationCase{"ClsChanged", replace("CLS\r\n", "CLR\r\n"), BAD_COMMAND},
                      MutationCase{"CommandBeforeCls", replace("CLS\r\n", "SELFTEST\r\nCLS\r\n"),
                                   BAD_COMMAND}),
    case_name);

// The digit count is limited as well as the value: 00058 equals 58 but has five digits and is
// refused, while 0058 and 000320 use the full four and six digits and pass.
INSTANTIATE_TEST_SUITE_P(
    BitmapLine, TsplMutation,
    ::testing::Values(
        MutationCase{"BitmapMoved", replace("BITMAP 0,0,", "BITMAP 8,0,"), NO_IMAGE},
        MutationCase{"BitmapModeChanged", replace(",320,0,", ",320,1,"), NO_IMAGE},
        MutationCase{"RowBytesFiveDigits", replace(",58,320,", ",00058,320,"), NO_IMAGE},
        MutationCase{"RowsSevenDigits", replace(",58,320,", ",58,0000320,"), NO_IMAGE},
        MutationCase{"RowBytesLeadingZeros", replace(",58,320,", ",0058,000320,"), ACCEPTED}),
    case_name);

// The raster size against the label size.
INSTANTIATE_TEST_SUITE_P(
    RasterSize, TsplMutation,
    ::testing::Values(MutationCase{"RowBytesOneMore", replace(",58,320,", ",59,320,"), RESOLUTION},
                      MutationCase{"PairsMixed", replace(",58,320,", ",86,320,"), RESOLUTION},
                      MutationCase{"HugeNumbers", replace(",58,320,", ",9999,999999,"),
                                   RESOLUTION}),
    case_name);

// The 300 dpi pair passes the size rule; its raster is not there.
INSTANTIATE_TEST_SUITE_P(RasterLength, TsplMutation,
                         ::testing::Values(MutationCase{"RasterShorterThan300DpiPair",
                                                        replace(",58,320,", ",86,472,"), DAMAGED}),
                         case_name);

// The raster takes exactly 58 * 320 = 18560 bytes, and the print command must follow at once. With
// one extra X, that byte stands where CR is expected, so the message is about printing and not
// about a damaged image. A stray LF after a complete PRINT line is refused as a command instead.
INSTANTIATE_TEST_SUITE_P(
    PrintCommand, TsplMutation,
    ::testing::Values(
        MutationCase{"PrintTwoCopies", replace("\r\nPRINT 1,1\r\n", "\r\nPRINT 1,2\r\n"), NO_PRINT},
        MutationCase{"PrintWithoutFinalLf", drop_last(1), NO_PRINT},
        MutationCase{"RasterOneByteLonger", replace("\r\nPRINT 1,1", "X\r\nPRINT 1,1"), NO_PRINT},
        MutationCase{"TrailingLf", append("\n"), BAD_COMMAND}),
    case_name);

TEST(TsplValidator, HeaderWithoutLabels_RefusedAsEmptyJob) {
  const std::string header_only = make_label_job(Language::tspl, {.labels = 0});

  EXPECT_EQ(outcome_of(printing::validate_tspl_payload, header_only), NO_LABELS);
}

// Breaks two rules at once, a width of 120 mm and no labels; the size message shows that the
// header values are judged before the labels are missed.
TEST(TsplValidator, HeaderOutOfRange_RefusedEvenWithoutLabels) {
  // Positional values depend on the field order of the options struct, so reordering its fields
  // would change this job without a compile error.
  const std::string header_only = make_label_job(Language::tspl, {120, 40, 203, 0});

  EXPECT_EQ(outcome_of(printing::validate_tspl_payload, header_only), LABEL_SIZE);
}

// The raster size accepted for a SIZE line: exactly the 203 dpi pair or the 300 dpi pair, the
// dots rounded half to even (38.1 mm is 304.5 dots at 203 dpi, so 304 and 38 row bytes).
struct RasterSizeCase {
  std::string size;
  // Dots across divided by 8 and rounded up: 58 mm at 300 dpi is 685 dots, which gives 86 bytes.
  int row_bytes;
  int rows;
  std::string_view expected;
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// RasterSizeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RasterSizeCase& c, std::ostream* out) {
  *out << c.size << ": " << c.row_bytes << " x " << c.rows;
}

class TsplRasterSize : public ::testing::TestWithParam<RasterSizeCase> {};

TEST_P(TsplRasterSize, BitmapPair_AcceptedOnlyWhenItMatchesOneResolution) {
  const RasterSizeCase& c = GetParam();
  // The raster is always as long as the stated pair demands, so a refused row can fail only on the
  // pair itself, never on missing or surplus bytes.
  const std::string job = "SIZE " + c.size +
                          "\r\nSPEED 4\r\nDENSITY 8\r\nDIRECTION 1,0\r\nREFERENCE 0,0\r\n"
                          "SET TEAR ON\r\nCLS\r\nBITMAP 0,0," +
                          std::to_string(c.row_bytes) + "," + std::to_string(c.rows) + ",0," +
                          std::string(size_t(c.row_bytes) * c.rows, '\xFF') + "\r\nPRINT 1,1\r\n";

  EXPECT_EQ(outcome_of(printing::validate_tspl_payload, job), c.expected);
}

// At 203 dpi, 58 mm is 463.5 dots, rounded to 464 or 58 bytes, and 40 mm gives 320 rows; 58 x 472
// mixes that width with the 300 dpi height and is refused. The 12.7 mm row complements 38.1 mm:
// 101.5 dots go up to the even 102, whereas 304.5 go down to 304, so neither plain half-up nor
// half-down rounding would pass both. Rows are named by index, so inserting one renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Examples, TsplRasterSize,
                         ::testing::Values(RasterSizeCase{"58 mm,40 mm", 58, 320, ACCEPTED},
                                           RasterSizeCase{"58 mm,40 mm", 86, 472, ACCEPTED},
                                           RasterSizeCase{"58 mm,40 mm", 59, 320, RESOLUTION},
                                           RasterSizeCase{"58 mm,40 mm", 58, 472, RESOLUTION},
                                           RasterSizeCase{"100 mm,150 mm", 100, 1199, ACCEPTED},
                                           RasterSizeCase{"100 mm,150 mm", 148, 1772, ACCEPTED},
                                           RasterSizeCase{"100 mm,150 mm", 100, 1200, RESOLUTION},
                                           RasterSizeCase{"38.1 mm,38.1 mm", 38, 304, ACCEPTED},
                                           RasterSizeCase{"38.1 mm,38.1 mm", 39, 304, RESOLUTION},
                                           RasterSizeCase{"38.1 mm,38.1 mm", 38, 305, RESOLUTION},
                                           RasterSizeCase{"38.1 mm,38.1 mm", 57, 450, ACCEPTED},
                                           RasterSizeCase{"12.7 mm,12.7 mm", 13, 102, ACCEPTED},
                                           RasterSizeCase{"10 mm,10 mm", 10, 80, ACCEPTED},
                                           RasterSizeCase{"108 mm,300 mm", 160, 3543, ACCEPTED},
                                           RasterSizeCase{"058.50 mm,40.05 mm", 59, 320,
                                                          ACCEPTED}));

}  // namespace
}  // namespace lumivexora::test
