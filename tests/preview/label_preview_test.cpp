#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/errors.hpp"
#include "agent/printing/payload_validation.hpp"
#include "common/process.hpp"
#include "preview/job_picture.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/scratch.hpp"

// The preview program run as users and the demo queue run it: a job file in, a PNG out.
namespace lumivexora::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPreview = LUMIVEXORA_PREVIEW_BINARY;

CommandResult preview(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{kPreview.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_command(command, std::chrono::seconds(60));
}

// A picture as libpng reads it back: true where a pixel is black.
struct Decoded {
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int color_type = -1;
  std::vector<bool> black;
};

std::optional<Decoded> decode_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) return std::nullopt;
  Decoded decoded{int(image.width), int(image.height)};
  for (unsigned char level : grey) decoded.black.push_back(level == 0);
  // The header's own fields: the picture must be one-bit grey, not just decode to grey.
  const std::string bytes = read_file(path);
  decoded.bit_depth = static_cast<unsigned char>(bytes.at(24));
  decoded.color_type = static_cast<unsigned char>(bytes.at(25));
  return decoded;
}

// Every label of a job prints the same dots: the picture holds them one below the other.
std::vector<bool> stacked(const LabelDots& dots, int labels) {
  std::vector<bool> all;
  for (int i = 0; i < labels; ++i) all.insert(all.end(), dots.dots.begin(), dots.dots.end());
  return all;
}

struct PictureCase {
  Language language;
  LabelShape shape;
};

std::string case_name(const PictureCase& c) {
  return std::string(name_of(c.language)) + " " + std::to_string(c.shape.dpi) + " dpi, " +
         std::to_string(c.shape.labels) + " label(s)";
}

TEST(LabelPreview, EveryLayout_PictureIsTheBitmapThatMadeIt) {
  std::vector<PictureCase> cases;
  for (Language language : ALL_LANGUAGES) {
    // 58 mm at 300 dpi is 685 dots: three blank bits end every raster row.
    cases.push_back({language, {58, 40, 203, 1, RasterFill::pattern}});
    cases.push_back({language, {58, 40, 300, 1, RasterFill::pattern}});
    cases.push_back({language, {25, 15, 203, 3, RasterFill::pattern}});
  }
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(case_name(c));
    ScratchDir dir;
    write_file(dir / "job.prn", make_label_job(c.language, c.shape));

    const CommandResult result = preview({(dir / "job.prn").string(), (dir / "job.png").string()});

    ASSERT_EQ(result.returncode, 0) << result.stderr_text;
    const std::optional<Decoded> picture = decode_png(dir / "job.png");
    ASSERT_TRUE(picture);
    const LabelDots dots = label_dots(c.language, c.shape);
    EXPECT_EQ(picture->bit_depth, 1);
    EXPECT_EQ(picture->color_type, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(picture->width, dots.width);
    EXPECT_EQ(picture->height, dots.height * c.shape.labels);
    EXPECT_TRUE(picture->black == stacked(dots, c.shape.labels)) << "the dots differ";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "only the job and its picture";
  }
}

TEST(LabelPreview, FormatGivenByName_OrByMediaType_ReadsTheJobAsThatLanguage) {
  ScratchDir dir;
  const LabelShape shape{40, 30, 203, 1, RasterFill::pattern};
  write_file(dir / "job.zpl", make_label_job(Language::zpl, shape));

  const CommandResult by_name =
      preview({"--format", "zpl", (dir / "job.zpl").string(), (dir / "a.png").string()});
  const CommandResult by_type = preview({"--format", "application/vnd.lumivexora.zpl",
                                         (dir / "job.zpl").string(), (dir / "b.png").string()});

  ASSERT_EQ(by_name.returncode, 0) << by_name.stderr_text;
  ASSERT_EQ(by_type.returncode, 0) << by_type.stderr_text;
  EXPECT_EQ(read_file(dir / "a.png"), read_file(dir / "b.png"));
  EXPECT_NE(by_name.stdout_text.find("ZPL, этикеток: 1, 320 × 240 точек"), std::string::npos)
      << by_name.stdout_text;
}

// The agent's own refusal of a payload, or nullopt when it would print it.
std::optional<std::string> agent_refusal(const std::string& payload, Language language) {
  try {
    printing::validate_print_payload(as_payload(payload), media_type_of(language));
  } catch (const agent::InvalidInput& refusal) {
    return refusal.what();
  }
  return std::nullopt;
}

struct RefusalCase {
  const char* name;
  std::string payload;
  std::vector<std::string> options;
  std::string message;  // as the agent says it
};

std::vector<RefusalCase> refusal_cases() {
  std::vector<RefusalCase> cases;
  for (Language language : ALL_LANGUAGES) {
    std::string truncated = make_label_job(language, {.labels = 2});
    truncated.pop_back();
    const auto message = agent_refusal(truncated, language);
    EXPECT_TRUE(message) << name_of(language);
    cases.push_back({"truncated", truncated, {}, message.value_or("")});
  }
  std::string lower_hex = make_label_job(Language::zpl);
  lower_hex[lower_hex.find("^GFA,") + 40] = 'f';
  cases.push_back({"lower-case hex in ZPL",
                   lower_hex,
                   {},
                   "Изображение этикетки ZPL содержит недопустимые данные"});
  std::string extra_command = make_label_job(Language::tspl);
  extra_command += "SELFTEST\r\n";
  cases.push_back({"a command after the last TSPL label",
                   extra_command,
                   {},
                   "В задании TSPL обнаружена недопустимая команда"});
  cases.push_back({"10001 labels",
                   make_label_job(Language::escpos, {10, 10, 203, 10001, RasterFill::zeros}),
                   {},
                   "В одном задании слишком много этикеток"});
  cases.push_back(
      {"not a label job", std::string(64, 'x'), {}, "Формат цифрового задания не поддерживается"});
  cases.push_back({"31 bytes",
                   make_label_job(Language::tspl).substr(0, 31),
                   {},
                   "Некорректное или слишком большое задание печати"});
  cases.push_back({"ZPL read as EPL",
                   make_label_job(Language::zpl),
                   {"--format", "epl"},
                   "Получено некорректное задание EPL"});
  return cases;
}

TEST(LabelPreview, RefusedJob_TheAgentsMessage_PictureLeftAsItWas) {
  for (const RefusalCase& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / "job.prn", c.payload);
    write_file(dir / "job.png", "the previous picture");
    std::vector<std::string> arguments = c.options;
    arguments.push_back((dir / "job.prn").string());
    arguments.push_back((dir / "job.png").string());

    const CommandResult result = preview(arguments);

    EXPECT_EQ(result.returncode, 1);
    EXPECT_EQ(result.stderr_text, "lumivexora-label-preview: " + c.message + "\n");
    EXPECT_EQ(read_file(dir / "job.png"), "the previous picture");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "no temporary file left";
  }
}

TEST(LabelPreview, JobAboveTheLargestTheAgentReads_RefusedWithoutReadingIt) {
  ScratchDir dir;
  const std::string job = make_label_job(Language::tspl);
  write_file(dir / "huge.prn", job);
  fs::resize_file(dir / "huge.prn", printing::MAX_PAYLOAD_BYTES + 1);  // sparse: cheap

  const CommandResult from_file =
      preview({(dir / "huge.prn").string(), (dir / "huge.png").string()});
  const CommandResult from_pipe =
      run_command({"/bin/sh", "-c", "cat \"$2\" | \"$0\" - \"$1\"", kPreview.string(),
                   (dir / "piped.png").string(), (dir / "huge.prn").string()},
                  std::chrono::seconds(60));

  for (const CommandResult* result : {&from_file, &from_pipe}) {
    EXPECT_EQ(result->returncode, 1);
    EXPECT_EQ(result->stderr_text,
              "lumivexora-label-preview: Некорректное или слишком большое задание печати\n");
  }
  EXPECT_FALSE(fs::exists(dir / "huge.png"));
  EXPECT_FALSE(fs::exists(dir / "piped.png"));
}

TEST(LabelPreview, BadCallOrUnwritablePicture_ExitCodeSaysWhich) {
  ScratchDir dir;
  write_file(dir / "job.prn", make_label_job(Language::epl));
  const std::string job = (dir / "job.prn").string();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int code;
  };
  const std::vector<Case> cases = {
      {"no picture named", {job}, 2},
      {"unknown option", {"--colour", job, (dir / "a.png").string()}, 2},
      {"unknown language", {"--format", "pcl", job, (dir / "a.png").string()}, 2},
      {"picture over the job", {job, job}, 2},
      {"missing job", {(dir / "none.prn").string(), (dir / "a.png").string()}, 3},
      {"picture in a missing folder", {job, (dir / "none" / "a.png").string()}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);

    const CommandResult result = preview(c.arguments);

    EXPECT_EQ(result.returncode, c.code) << result.stderr_text;
    EXPECT_FALSE(result.stderr_text.empty());
  }
  EXPECT_EQ(read_file(dir / "job.prn"), make_label_job(Language::epl));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LabelPicture, RasterAwayFromTheLabelsCorner_DrawnAtItsOffsets) {
  // Two rows of 10 dots in raw bytes, 0 bits burning: dots at x 0 and 9 of the first row, x 1
  // of the second; placed 3 dots in and 1 row down.
  const unsigned char payload[] = {0x7F, 0xBF, 0xBF, 0xFF};
  const printing::LabelRaster raster{.width_dots = 10,
                                     .rows = 2,
                                     .row_bytes = 2,
                                     .x_dots = 3,
                                     .y_dots = 1,
                                     .first_row = 0,
                                     .row_stride = 2,
                                     .encoding = printing::RasterEncoding::bytes,
                                     .dot_bit = printing::DotBit::zero};
  unsigned char rows[3][2];

  for (uint32_t row = 0; row < 3; ++row)
    preview::render_label_row(payload, raster, row, 2, rows[row]);

  EXPECT_EQ(rows[0][0], 0xFF);
  EXPECT_EQ(rows[0][1], 0xFF);
  EXPECT_EQ(rows[1][0], 0xEF);  // dot at x 3
  EXPECT_EQ(rows[1][1], 0xF7);  // dot at x 12
  EXPECT_EQ(rows[2][0], 0xF7);  // dot at x 4
  EXPECT_EQ(rows[2][1], 0xFF);
}

TEST(LabelPicture, DplRecords_StackedUpwardsSoTheFirstIsTheBottomRow) {
  // 80 records of 10 bytes: the first all black, the second black in its leftmost dot only.
  std::string job = "\x02xAGLUMIVEXORA\r\x02IAAFLUMIVEXORA\r800A" + std::string(20, 'F') + "\r";
  job += "800A80" + std::string(18, '0') + "\r";
  for (int row = 2; row < 80; ++row) job += "800A" + std::string(20, '0') + "\r";
  job += "FFFF\r\x02L\rH10\rPC\r1Y1100000000000LUMIVEXORA\rQ0001\rE\r\x02xAGLUMIVEXORA\r\x02zA";
  const preview::JobPicture picture(std::as_bytes(std::span(job)), "");
  std::vector<std::vector<unsigned char>> rows(picture.height(),
                                               std::vector<unsigned char>(picture.row_bytes()));

  preview::JobPicture::RowCursor cursor(picture);
  for (auto& row : rows) cursor.next(row.data());

  ASSERT_EQ(picture.height(), 80u);
  EXPECT_EQ(rows[79], std::vector<unsigned char>(10, 0x00)) << "the first record, at the bottom";
  EXPECT_EQ(rows[78][0], 0x7F);
  EXPECT_EQ(rows[0], std::vector<unsigned char>(10, 0xFF)) << "the last record, at the top";
}

}  // namespace
}  // namespace lumivexora::test
