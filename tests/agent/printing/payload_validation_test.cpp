/*
 * Checks print payload validation from two sides: the lookup from media type to format, and the
 * rules shared by the six label languages. Jobs built by make_label_job go through
 * validate_print_payload or a language's own validator and are judged by the returned format, the
 * exception or the outcome text. The parameterized tests take their validator and the two messages
 * that differ between languages from LanguageRules, so a further language joins them with one more
 * entry in the instantiation.
 */
#include "agent/printing/payload_validation.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "agent/errors.hpp"
#include "tests/agent/printing/validator_cases.hpp"
#include "tests/support/label_generator.hpp"

namespace lumivexora::test {
namespace {

using printing::PRINT_FORMATS;
using printing::PrintFormat;

constexpr std::string_view UNSUPPORTED = "Формат цифрового задания не поддерживается";
constexpr std::string_view TOO_MANY_LABELS = "В одном задании слишком много этикеток";

struct ExpectedFormat {
  Language language;
  std::string_view format_id;
  std::string_view suffix;
};

// In the table's order.
constexpr ExpectedFormat EXPECTED_FORMATS[] = {
    {Language::tspl, "tspl-raster-v2", ".tspl"}, {Language::zpl, "zpl-raster-v1", ".zpl"},
    {Language::epl, "epl-raster-v1", ".epl"},    {Language::dpl, "dpl-raster-v1", ".dpl"},
    {Language::cpcl, "cpcl-raster-v1", ".cpcl"}, {Language::escpos, "escpos-raster-v1", ".escpos"},
};

TEST(PrintFormats, Table_ListsSixMediaTypesWithFormatIdAndSuffix) {
  for (size_t i = 0; i < PRINT_FORMATS.size(); ++i) {
    const ExpectedFormat& expected = EXPECTED_FORMATS[i];
    EXPECT_EQ(PRINT_FORMATS[i].media_type, media_type_of(expected.language));
    EXPECT_EQ(PRINT_FORMATS[i].format_id, expected.format_id);
    EXPECT_EQ(PRINT_FORMATS[i].suffix, expected.suffix);
    // Compares addresses: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(printing::find_print_format(media_type_of(expected.language)), &PRINT_FORMATS[i]);
  }
}

TEST(ValidatePrintPayload, EachMediaType_RunsItsOwnValidator) {
  for (const ExpectedFormat& expected : EXPECTED_FORMATS) {
    SCOPED_TRACE(name_of(expected.language));
    const std::string job = make_label_job(expected.language);
    // A valid job in the wrong language: ZPL for the others, CPCL when ZPL itself is under test.
    // Its refusal below shows that the media type, not the content, picks the validator.
    const std::string other =
        make_label_job(expected.language == Language::zpl ? Language::cpcl : Language::zpl);

    const PrintFormat& format =
        printing::validate_print_payload(as_payload(job), media_type_of(expected.language));

    EXPECT_EQ(format.format_id, expected.format_id);
    EXPECT_EQ(format.suffix, expected.suffix);
    EXPECT_THROW(
        printing::validate_print_payload(as_payload(other), media_type_of(expected.language)),
        agent::InvalidInput);
  }
}

// The payload lies on a page that cannot be read: touching any byte would crash the test.
TEST(ValidatePrintPayload, UnknownMediaType_RefusedBeforeAnyByteIsRead) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* unreadable = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  const printing::PayloadView payload(static_cast<const std::byte*>(unreadable), size_t(page));

  // A capital letter, a charset parameter and a format id in place of the language each miss a
  // supported type by little, so the match has to be exact, without case folding or parameter
  // stripping.
  for (std::string_view media_type :
       {"application/vnd.lumivexora.pdf", "", "application/octet-stream",
        "Application/vnd.lumivexora.tspl", "application/vnd.lumivexora.tspl; charset=utf-8",
        "application/vnd.lumivexora.tspl-raster-v2"}) {
    SCOPED_TRACE(media_type);
    try {
      printing::validate_print_payload(payload, media_type);
      ADD_FAILURE() << "accepted";
    } catch (const agent::InvalidInput& refusal) {
      // UNSUPPORTED is a string_view, so this compares text; two char pointers would compare
      // addresses.
      EXPECT_EQ(refusal.what(), UNSUPPORTED);
    }
    EXPECT_EQ(printing::find_print_format(media_type), nullptr);
  }
  ::munmap(unreadable, page);
}

// Rules every layout shares, run for each language.
struct LanguageRules {
  Language language;
  Validator validate;
  // TSPL answers a stray byte with its illegal-command message, the other five with their
  // malformed-job message.
  std::string_view trailing_byte_message;
  // For TSPL an empty payload is a malformed job, because the header is missing; the others report
  // that there are no labels.
  std::string_view empty_message;
};

// GoogleTest finds this by argument-dependent lookup and shows the language in failures; without
// it the struct would be dumped as bytes.
void PrintTo(const LanguageRules& rules, std::ostream* out) {
  *out << name_of(rules.language);
}

class LabelLanguage : public ::testing::TestWithParam<LanguageRules> {};

TEST_P(LabelLanguage, ValidJob_PassesAtBothResolutionsAndSeveralSizes) {
  for (int dpi : {203, 300}) {
    // The first element names the pair type and the other braces follow it. A width of 10 mm and a
    // height of 300 mm sit on limits that TSPL still accepts.
    for (auto [width, height] :
         {std::pair{58.0, 40.0}, {10.0, 10.0}, {100.0, 150.0}, {43.5, 25.25}, {53.0, 300.0}}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << " mm at " << dpi);
      const std::string job = make_label_job(GetParam().language, {width, height, dpi, 1});

      EXPECT_EQ(outcome_of(GetParam().validate, job), ACCEPTED);
    }
  }
}

TEST_P(LabelLanguage, TwoLabelsBackToBack_Pass) {
  const std::string job = make_label_job(GetParam().language, {.labels = 2});

  EXPECT_EQ(outcome_of(GetParam().validate, job), ACCEPTED);
}

TEST_P(LabelLanguage, TrailingByteAfterLastLabel_RefusedAsUnknownCommand) {
  // The explicit length of the NUL tail matters: without it the view would be empty and the job
  // valid.
  for (std::string_view tail : {std::string_view("\n"), std::string_view("\r\n"),
                                std::string_view(" "), std::string_view("\0", 1)}) {
    const std::string job = make_label_job(GetParam().language, {.labels = 2}) + std::string(tail);

    EXPECT_EQ(outcome_of(GetParam().validate, job), GetParam().trailing_byte_message);
  }
}

TEST_P(LabelLanguage, EmptyPayload_Refused) {
  EXPECT_EQ(outcome_of(GetParam().validate, ""), GetParam().empty_message);
}

TEST_P(LabelLanguage, TenThousandLabels_PassAndOneMoreIsRefused) {
  // Small labels keep the job manageable: 10 mm at 203 dpi is 80 dots, so 10 bytes x 80 rows = 800
  // raster bytes a label, about 8 MB for 10,000 labels in TSPL.
  const LabelShape small{.width_mm = 10, .height_mm = 10, .dpi = 203, .labels = 10000};
  const std::string limit = make_label_job(GetParam().language, small);
  const std::string one_label = make_label_job(GetParam().language, {10, 10, 203, 1});
  const std::string header = make_label_job(GetParam().language, {10, 10, 203, 0});
  // Cuts the header off a one-label job and appends the bare label, giving 10,001 labels under one
  // header. This relies on the zero-label job being an exact prefix of the one-label job.
  const std::string over_limit = limit + one_label.substr(header.size());

  EXPECT_EQ(outcome_of(GetParam().validate, limit), ACCEPTED);
  EXPECT_EQ(outcome_of(GetParam().validate, over_limit), TOO_MANY_LABELS);
}

// Every strict prefix of a one-label job must be refused; an over-read shows up under ASan.
TEST_P(LabelLanguage, TruncatedAtEveryOffset_Refused) {
  // Each prefix is validated from its start, so the work grows with the square of the job's
  // length; keep this label small.
  const std::string job = make_label_job(GetParam().language, {10, 10, 203, 1});

  for (size_t length = 0; length < job.size(); ++length) {
    const std::string outcome =
        outcome_of(GetParam().validate, std::string_view(job).substr(0, length));

    ASSERT_NE(outcome, ACCEPTED) << "prefix of " << length << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllLanguages, LabelLanguage,
    ::testing::Values(
        LanguageRules{Language::tspl, printing::validate_tspl_payload,
                      "В задании TSPL обнаружена недопустимая команда",
                      "Получено некорректное задание TSPL"},
        LanguageRules{Language::zpl, printing::validate_zpl_payload,
                      "Получено некорректное задание ZPL", "В задании ZPL нет этикеток"},
        LanguageRules{Language::epl, printing::validate_epl_payload,
                      "Получено некорректное задание EPL", "В задании EPL нет этикеток"},
        LanguageRules{Language::cpcl, printing::validate_cpcl_payload,
                      "Получено некорректное задание CPCL", "В задании CPCL нет этикеток"},
        LanguageRules{Language::dpl, printing::validate_dpl_payload,
                      "Получено некорректное задание DPL", "В задании DPL нет этикеток"},
        LanguageRules{Language::escpos, printing::validate_escpos_payload,
                      "Получено некорректное задание ESC/POS", "В задании ESC/POS нет этикеток"}),
    [](const ::testing::TestParamInfo<LanguageRules>& param) {
      // Becomes part of the test name, so it must be unique and made of letters, digits or
      // underscores.
      return std::string(name_of(param.param.language));
    });

}  // namespace
}  // namespace lumivexora::test
