/*
 * Checks which DPL label jobs the payload validator accepts and which message it gives for the
 * first rule a job breaks. The parameterized suites take one valid generated label, apply a small
 * mutation and compare the outcome; the plain tests at the end build labels by hand to reach other
 * row counts and widths. The mutations find their place by byte offsets from PREFIX, so PREFIX,
 * ROW and the label generator must agree on the layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent/printing/payload_validation.hpp"
#include "tests/agent/printing/validator_cases.hpp"
#include "tests/support/label_generator.hpp"

namespace lumivexora::test {
namespace {

// Outcomes are compared with these texts, so a message reworded in the validator has to be
// reworded here too.
constexpr std::string_view BAD_JOB = "Получено некорректное задание DPL";
constexpr std::string_view DAMAGED = "Изображение этикетки DPL повреждено";
constexpr std::string_view BAD_ROW_SIZE = "Ширина изображения DPL задана некорректно";
constexpr std::string_view ROW_SIZE_RANGE = "Ширина изображения DPL выходит за допустимые пределы";
constexpr std::string_view UNEVEN = "Строки изображения DPL имеют разную ширину";
constexpr std::string_view DAMAGED_ROW = "Строка изображения DPL повреждена";
constexpr std::string_view BAD_DATA = "Изображение этикетки DPL содержит недопустимые данные";
constexpr std::string_view TOO_TALL = "Высота изображения DPL выходит за допустимые пределы";
constexpr std::string_view IMAGE_SIZE = "Размер изображения DPL выходит за допустимые пределы";
constexpr std::string_view NO_PRINT = "В задании DPL отсутствует безопасная команда печати";
constexpr std::string_view SETTINGS = "Настройки принтера выходят за допустимые пределы";

// A hex escape takes in every hex digit that follows it. "\x02" is fine before 'x' and 'I', but
// before a digit or a letter from A to F the literal would have to be split.
const std::string PREFIX = "\x02xAGLUMIVEXORA\r\x02IAAFLUMIVEXORA\r";
// Base: 80 rows of 10 bytes (10 mm at 203 dpi); each row is "800A", 20 characters and CR.
const std::string FIRST_ROW = PREFIX + "800A";
// 4 header characters, 20 data characters and the CR. Row n therefore starts at PREFIX.size() + n
// * 25, and this holds only for rows of 10 bytes.
constexpr size_t ROW = 25;

// Replaces the row header of the n-th row (0-based).
Mutation set_row_header(size_t row, std::string header) {
  // Captured by value because the mutation runs after this function has returned. The header
  // should be four characters long, or the rows behind it shift.
  return [row, header](std::string& payload) {
    payload.replace(PREFIX.size() + row * ROW, 4, header);
  };
}

Mutation erase_rows(size_t count) {
  // Removes rows from the front; since all rows have the same length, the cut falls on a row
  // boundary. With 80 rows gone, the image end marker follows the prefix directly.
  return [count](std::string& payload) { payload.erase(PREFIX.size(), count * ROW); };
}

// Empty on purpose: the base class supplies GetParam(), and the suites below differ only in the
// cases they feed to the single TEST_P.
class DplMutation : public ::testing::TestWithParam<MutationCase> {};

TEST_P(DplMutation, OneLabelJob_GivesFirstFailedRuleMessage) {
  // 10 mm at 203 dpi is 10 x 203 / 25.4, about 80 dots: 80 rows of 80 dots, or 10 bytes, each.
  expect_mutation_outcome(printing::validate_dpl_payload,
                          make_label_job(Language::dpl, {10, 10, 203, 1}), GetParam());
}

// The prefix has to match exactly and start at the first byte, so even a command placed in front
// of an intact prefix is refused.
INSTANTIATE_TEST_SUITE_P(
    Prefix, DplMutation,
    ::testing::Values(MutationCase{"OtherModule", replace("\x02IAAF", "\x02IBAF"), BAD_JOB},
                      MutationCase{"EightBitImage", replace("\x02IAAF", "\x02IAPF"), BAD_JOB},
                      MutationCase{"NoDeleteFirst", replace("\x02xAG", "\x02yAG"), BAD_JOB},
                      MutationCase{"CommandBeforePrefix", replace(PREFIX, "\x02KcQQ\r" + PREFIX),
                                   BAD_JOB}),
    case_name);

// A row header is "80" and two uppercase hex digits for the byte count: "800A" is 10, "8009" is 9
// and "80A1" is 161. The cases also fix the order of checks. "800B" is reported as uneven although
// the row is then also too short for 11 bytes, and a row with both a missing CR and a bad
// character is reported for the CR. Offset 20 behind the header is the CR, offset 19 the last data
// character.
INSTANTIATE_TEST_SUITE_P(
    RasterRows, DplMutation,
    ::testing::Values(MutationCase{"RowWithoutMarker", set_row_header(0, "810A"), DAMAGED},
                      MutationCase{"ImageEndWithLf", replace("FFFF\r", "FFFF\n"), DAMAGED},
                      MutationCase{"SizeLowerCase", set_row_header(0, "800a"), BAD_ROW_SIZE},
                      MutationCase{"SizeWithBlank", set_row_header(0, "80 A"), BAD_ROW_SIZE},
                      MutationCase{"SizeNine", set_row_header(0, "8009"), ROW_SIZE_RANGE},
                      MutationCase{"Size161", set_row_header(0, "80A1"), ROW_SIZE_RANGE},
                      MutationCase{"SecondRowWider", set_row_header(1, "800B"), UNEVEN},
                      MutationCase{"RowWithoutCr", set_byte_after(FIRST_ROW, 20, '0'), DAMAGED_ROW},
                      MutationCase{"RowCrBeforeData",
                                   all_of({set_byte_after(FIRST_ROW, 20, '0'),
                                           set_byte_after(FIRST_ROW, 3, 'a')}),
                                   DAMAGED_ROW},
                      MutationCase{"RowDataLowerCase", set_byte_after(FIRST_ROW, 3, 'a'), BAD_DATA},
                      MutationCase{"RowDataNul", set_byte_after(FIRST_ROW, 19, '\0'), BAD_DATA}),
    case_name);

// An image without rows is refused for its size, not as damaged. The added 81st row passes with
// nothing else changed, so no other field has to repeat the height.
INSTANTIATE_TEST_SUITE_P(
    RowCount, DplMutation,
    ::testing::Values(MutationCase{"SeventyNineRows", erase_rows(1), IMAGE_SIZE},
                      MutationCase{"NoRows", erase_rows(80), IMAGE_SIZE},
                      MutationCase{"EightyOneRows",
                                   replace(PREFIX, PREFIX + "800A" + std::string(20, 'C') + "\r"),
                                   ACCEPTED}),
    case_name);

// The trailer's layout is judged before the heat value: heat 31 alone gives SETTINGS, but together
// with speed L the answer is NO_PRINT. A missing last byte is a trailer error, while an extra byte
// after the end makes the whole job bad.
INSTANTIATE_TEST_SUITE_P(
    Trailer, DplMutation,
    ::testing::Values(
        MutationCase{"HeatThirty", replace("\rH10\r", "\rH30\r"), ACCEPTED},
        MutationCase{"HeatOneDigit", replace("\rH10\r", "\rH1\r"), NO_PRINT},
        MutationCase{"HeatThreeDigits", replace("\rH10\r", "\rH100\r"), NO_PRINT},
        MutationCase{"SpeedA", replace("\rPC\r", "\rPA\r"), ACCEPTED},
        MutationCase{"SpeedK", replace("\rPC\r", "\rPK\r"), ACCEPTED},
        MutationCase{"SpeedL", replace("\rPC\r", "\rPL\r"), NO_PRINT},
        MutationCase{"SpeedLowerCase", replace("\rPC\r", "\rPc\r"), NO_PRINT},
        MutationCase{"OtherImageInFormat", replace("00LUMIVEXORA", "00LUMIVEXORB"), NO_PRINT},
        MutationCase{"TwoCopies", replace("Q0001", "Q0002"), NO_PRINT},
        MutationCase{"ImageKept", replace("\x02zA", "\x02zB"), NO_PRINT},
        MutationCase{"EndWithoutFinalByte", drop_last(1), NO_PRINT},
        MutationCase{"SpeedCheckedBeforeHeat",
                     all_of({replace("\rH10\r", "\rH31\r"), replace("\rPC\r", "\rPL\r")}),
                     NO_PRINT},
        MutationCase{"TrailingCr", append("\r"), BAD_JOB}),
    case_name);

// The heat value's range, checked once the trailer's layout holds.
INSTANTIATE_TEST_SUITE_P(HeatSetting, DplMutation,
                         ::testing::Values(MutationCase{"HeatThirtyOne",
                                                        replace("\rH10\r", "\rH31\r"), SETTINGS}),
                         case_name);

// One label of `rows` rows of 10 bytes each, heat 10, speed C.
std::string dpl_label(int rows) {
  std::string label = PREFIX;
  // The data is all 'F', so each row also ends in "FFFF\r", the same bytes as the image end
  // marker. The real end is found only by reading row by row.
  for (int i = 0; i < rows; ++i) label += "800A" + std::string(20, 'F') + "\r";
  return label +
         "FFFF\r\x02L\rH10\rPC\r1Y1100000000000LUMIVEXORA\rQ0001\rE\r\x02xAGLUMIVEXORA\r\x02zA";
}

// Both limits are inclusive, and the two sides give different messages: 79 rows is a wrong image
// size, 3545 rows is too tall.
TEST(DplValidator, RowCount_LimitedTo80Through3544) {
  EXPECT_EQ(outcome_of(printing::validate_dpl_payload, dpl_label(79)), IMAGE_SIZE);
  EXPECT_EQ(outcome_of(printing::validate_dpl_payload, dpl_label(80)), ACCEPTED);
  EXPECT_EQ(outcome_of(printing::validate_dpl_payload, dpl_label(3544)), ACCEPTED);
  EXPECT_EQ(outcome_of(printing::validate_dpl_payload, dpl_label(3545)), TOO_TALL);
}

TEST(DplValidator, ImageNameDifferingInAnyLetter_RefusedAsBadJob) {
  const std::string label = dpl_label(80);
  const std::string name = "LUMIVEXORA";
  // The first two occurrences, both in PREFIX. The search for the second starts one character past
  // the first, or it would find the same one again.
  for (size_t first : {label.find(name), label.find(name, label.find(name) + 1)}) {
    for (size_t letter = 0; letter < name.size(); ++letter) {
      std::string changed = label;
      // The next letter keeps the length and stays uppercase, as the name has no 'Z'. Only a
      // comparison of the name itself can notice the change.
      changed[first + letter] = char(changed[first + letter] + 1);

      EXPECT_EQ(outcome_of(printing::validate_dpl_payload, changed), BAD_JOB)
          << "letter " << letter << " at " << first;
    }
  }
}

// Hex 48 is 72 bytes, hence 144 data characters per row. This shows that the width is taken from
// the header and is not tied to the 10 bytes used elsewhere.
TEST(DplValidator, Label72BytesBy80Rows_Passes) {
  std::string label = PREFIX;
  for (int i = 0; i < 80; ++i) label += "8048" + std::string(144, '0') + "\r";
  label += "FFFF\r\x02L\rH10\rPC\r1Y1100000000000LUMIVEXORA\rQ0001\rE\r\x02xAGLUMIVEXORA\r\x02zA";

  EXPECT_EQ(outcome_of(printing::validate_dpl_payload, label), ACCEPTED);
}

}  // namespace
}  // namespace lumivexora::test
