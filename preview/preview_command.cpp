/*
 * Turns a command line into a PNG of a label job in fixed stages: parse the arguments, refuse a
 * picture path that names the job, read the whole job into memory, validate it, then write the
 * rows. The picture is written only once the job has been read and admitted. The helpers report
 * trouble by exception or empty result, and run_preview alone maps that to exit codes. The job's
 * bytes stay in one string throughout, because the picture points into them.
 */
#include "preview/preview_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "agent/errors.hpp"
#include "agent/printing/payload_validation.hpp"
#include "preview/bilevel_png.hpp"
#include "preview/job_picture.hpp"

namespace lumivexora::preview {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PROGRAM = "lumivexora-label-preview";
constexpr std::string_view USAGE =
    "Использование: lumivexora-label-preview [--format ЯЗЫК] ЗАДАНИЕ КАРТИНКА.png\n"
    "Проверяет задание печати так же, как агент, и рисует этикетки точка в точку, как их\n"
    "напечатает принтер: PNG в 1 бит, этикетки одна под другой.\n"
    "  ЗАДАНИЕ   файл с заданием (байты для принтера) или «-» для стандартного ввода\n"
    "  --format  tspl, zpl, epl, cpcl, dpl, escpos или тип application/vnd.lumivexora.…;\n"
    "            без него язык узнаётся по первым байтам задания\n"
    "Коды выхода: 0 готово, 1 агент не принял бы задание, 2 неверный вызов,\n"
    "3 задание не прочитать или картинку не записать.\n";

// The views own no text: job and picture point at the caller's arguments, which must outlive them.
struct Options {
  std::string_view media_type;  // empty: found from the payload
  std::string_view job;
  std::string_view picture;
};

// "tspl" for the TSPL entry and so on: its file suffix without the dot.
std::string_view short_name(const printing::PrintFormat& format) {
  return format.suffix.substr(1);
}

// The letter shift holds for ASCII lower case only: "tspl" becomes "TSPL", while a digit or dash
// would turn into some other character. ESC/POS is a case of its own because of its slash.
std::string display_name(const printing::PrintFormat& format) {
  if (short_name(format) == "escpos") return "ESC/POS";
  std::string name(short_name(format));
  for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// Exact, case-sensitive match on either spelling; null when no entry has the name. The pointer
// leads into the format table.
const printing::PrintFormat* format_named(std::string_view name) {
  for (const printing::PrintFormat& format : printing::PRINT_FORMATS) {
    if (name == short_name(format) || name == format.media_type) return &format;
  }
  return nullptr;
}

std::optional<Options> parse(std::span<const std::string_view> arguments, std::ostream& err) {
  Options options;
  std::vector<std::string_view> files;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A trailing --format with no value after it fails this test and falls to the next branch,
    // where it is reported as an unknown parameter.
    if (argument == "--format" && i + 1 < arguments.size()) {
      const printing::PrintFormat* format = format_named(arguments[++i]);
      if (format == nullptr) {
        err << PROGRAM << ": неизвестный язык «" << arguments[i]
            << "»: укажите tspl, zpl, epl, cpcl, dpl или escpos\n";
        return std::nullopt;
      }
      // From here on the short name and the full media type are the same choice. When --format is
      // repeated, the last one wins.
      options.media_type = format->media_type;
    } else if (argument.starts_with("--") || (argument.starts_with("-") && argument != "-")) {
      err << PROGRAM << ": неизвестный параметр «" << argument << "»\n" << USAGE;
      return std::nullopt;
    } else {
      files.push_back(argument);
    }
  }
  if (files.size() != 2) {
    err << USAGE;
    return std::nullopt;
  }
  options.job = files[0];
  options.picture = files[1];
  return options;
}

// The whole job, refused by size before more than the largest admitted job is read.
std::string read_job(std::string_view name) {
  const bool from_stdin = name == "-";
  const int fd =
      from_stdin ? STDIN_FILENO : ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + std::string(name));
  }
  // Closes the file on every way out, exceptions included. Standard input is not owned here and
  // stays open.
  struct Closer {
    int fd;
    bool owned;
    ~Closer() {
      if (owned) ::close(fd);
    }
  } closer{fd, !from_stdin};
  // Zeroed so that a failed fstat leaves a mode that is not a regular file; the later S_ISREG test
  // then skips the reserve.
  struct stat info {};
  // Only a regular file has a size worth trusting before reading. A pipe is left to the checks in
  // and after the loop.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      (static_cast<uint64_t>(info.st_size) < printing::MIN_PAYLOAD_BYTES ||
       static_cast<uint64_t>(info.st_size) > printing::MAX_PAYLOAD_BYTES)) {
    throw agent::InvalidInput(std::string(printing::PAYLOAD_SIZE_REFUSED));
  }
  std::string job;
  if (S_ISREG(info.st_mode)) job.reserve(static_cast<size_t>(info.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read " + std::string(name));
    }
    if (n == 0) break;
    // Needed even after the fstat check, since a pipe has no known size and a file can grow
    // meanwhile. Checked before the append, so the string never exceeds the limit; at most one
    // chunk is read past it.
    if (job.size() + static_cast<size_t>(n) > printing::MAX_PAYLOAD_BYTES) {
      throw agent::InvalidInput(std::string(printing::PAYLOAD_SIZE_REFUSED));
    }
    job.append(chunk, static_cast<size_t>(n));
  }
  // Catches a short pipe, or a file that shrank after fstat.
  if (job.size() < printing::MIN_PAYLOAD_BYTES) {
    throw agent::InvalidInput(std::string(printing::PAYLOAD_SIZE_REFUSED));
  }
  return job;
}

// True when the picture would be written over the job itself.
bool same_file(std::string_view job, std::string_view picture) {
  // With an error code, equivalent returns false instead of throwing. That is the usual case of a
  // picture that does not exist yet; a missing job also passes here and is reported by read_job.
  // Links and different spellings of one path count as the same file.
  std::error_code error;
  return job != "-" && fs::equivalent(fs::path(job), fs::path(picture), error);
}

}  // namespace

int run_preview(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
  // Help is recognised only as the sole argument; next to others, parse rejects it as an unknown
  // parameter.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    out << USAGE;
    return EXIT_DONE;
  }
  const std::optional<Options> options = parse(arguments, err);
  if (!options) return EXIT_USAGE;
  // Must come before any writing, which would destroy the job.
  if (same_file(options->job, options->picture)) {
    err << PROGRAM << ": картинка не может заменить само задание\n";
    return EXIT_USAGE;
  }
  // Declared before the picture and left unchanged after reading: the picture keeps pointers into
  // this buffer, and moving or growing the string could leave them dangling.
  std::string job;
  try {
    // A refused size gives EXIT_REFUSED, a failed open or read EXIT_FILE, so a script can tell a
    // bad job from a bad path.
    job = read_job(options->job);
  } catch (const agent::InvalidInput& refusal) {
    err << PROGRAM << ": " << refusal.what() << "\n";
    return EXIT_REFUSED;
  } catch (const std::exception& failure) {
    err << PROGRAM << ": не удалось прочитать задание: " << failure.what() << "\n";
    return EXIT_FILE;
  }
  const printing::PayloadView payload(reinterpret_cast<const std::byte*>(job.data()), job.size());
  std::optional<JobPicture> picture;
  try {
    // An empty media type, when --format was not given, makes the constructor find the format from
    // the leading bytes.
    picture.emplace(payload, options->media_type);
  } catch (const agent::InvalidInput& refusal) {
    err << PROGRAM << ": " << refusal.what() << "\n";
    return EXIT_REFUSED;
  } catch (const std::exception& failure) {
    err << PROGRAM << ": не удалось прочитать этикетки: " << failure.what() << "\n";
    return EXIT_FILE;
  }
  try {
    // The cursor only moves forward, so the writer must ask for each row once, top down, and for
    // no more than height() rows.
    JobPicture::RowCursor rows(*picture);
    write_bilevel_png(fs::path(std::string(options->picture)), picture->width(), picture->height(),
                      [&rows](unsigned char* row) { rows.next(row); });
  } catch (const std::exception& failure) {
    err << PROGRAM << ": не удалось записать картинку: " << failure.what() << "\n";
    return EXIT_FILE;
  }
  out << options->picture << ": " << display_name(picture->format())
      << ", этикеток: " << picture->labels().size() << ", " << picture->width() << " × "
      << picture->height() << " точек\n";
  return EXIT_DONE;
}

}  // namespace lumivexora::preview
