#include "agent/printing/cups_output.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

#include "common/ascii.hpp"
#include "common/log_escape.hpp"
#include "common/utf8.hpp"

namespace lumivexora::printing::cups {
namespace {

using ascii::is_digit;
using ascii::is_space;
using ascii::trim;

// Touches ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `word` (lower-case ASCII) stands at `pos`, letter case ignored.
bool has_word_at(std::string_view s, size_t pos, std::string_view word) {
  // The position is checked first because the unsigned subtraction would wrap around for a `pos`
  // beyond the end.
  if (pos > s.size() || s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(s[pos + i]) != word[i]) return false;
  }
  return true;
}

bool at_word_start(std::string_view s, size_t pos) {
  return pos == 0 || is_space(s[pos - 1]);
}

// Skips leading white space; a blank line gives an empty view. The result points into `line` and
// lives no longer than its text.
std::string_view first_word(std::string_view line) {
  size_t begin = 0;
  while (begin < line.size() && is_space(line[begin])) ++begin;
  size_t end = begin;
  while (end < line.size() && !is_space(line[end])) ++end;
  return line.substr(begin, end - begin);
}

// The run of digits at `pos` when it is one of `allowed`; advances `pos` past it.
std::optional<std::string_view> allowed_number(std::string_view s, size_t& pos,
                                               const std::vector<std::string_view>& allowed) {
  size_t end = pos;
  while (end < s.size() && is_digit(s[end])) ++end;
  const std::string_view number = s.substr(pos, end - pos);
  // The whole run of digits is compared, so "2030" does not pass as 203. On a mismatch `pos` stays
  // where it was.
  if (std::find(allowed.begin(), allowed.end(), number) == allowed.end()) return std::nullopt;
  pos = end;
  return number;
}

// How a resolution is written: the numbers that count and their unit.
struct ResolutionUnit {
  std::vector<std::string_view> numbers;  // first means 203, second 300
  std::string_view unit;
};
const ResolutionUnit kDotsPerInch{{"203", "300"}, "dpi"};
const ResolutionUnit kDotsPerMillimetre{{"8", "12"}, "dpmm"};

// A value such as 203dpi, 300x300dpi or 8dpmm at `pos`, followed by white space or the end.
std::optional<int> resolution_at(std::string_view s, size_t pos, const ResolutionUnit& unit) {
  const auto first = allowed_number(s, pos, unit.numbers);
  if (!first) return std::nullopt;
  if (pos < s.size() && lower(s[pos]) == 'x') {
    size_t after_x = pos + 1;
    // The second number must be an allowed one too but does not affect the result: "203x300dpi"
    // gives 203.
    if (!allowed_number(s, after_x, unit.numbers)) return std::nullopt;
    pos = after_x;
  }
  if (!has_word_at(s, pos, unit.unit)) return std::nullopt;
  pos += unit.unit.size();
  // Without this, a longer word that merely begins like a resolution, such as "203dpi-fast", would
  // be accepted.
  if (pos < s.size() && !is_space(s[pos])) return std::nullopt;
  // Both units come out as dots per inch: "8dpmm" matches the first number of its unit and gives
  // 203, "12dpmm" gives 300.
  return *first == unit.numbers[0] ? 203 : 300;
}

// printer-resolution=, resolution= or printerresolution= standing as a word, the leftmost wins.
std::optional<int> resolution_option(std::string_view options, const ResolutionUnit& unit) {
  static constexpr std::array<std::string_view, 3> kNames = {
      "printer-resolution=", "resolution=", "printerresolution="};
  for (size_t pos = 0; pos < options.size(); ++pos) {
    if (!at_word_start(options, pos)) continue;
    for (const auto name : kNames) {
      if (!has_word_at(options, pos, name)) continue;
      // A name with an unusable value does not end the search: "resolution=600dpi
      // printer-resolution=203dpi" gives 203.
      if (const auto value = resolution_at(options, pos + name.size(), unit)) return value;
    }
  }
  return std::nullopt;
}

// The chosen value of an option listing: "*" right before the resolution.
std::optional<int> chosen_resolution(std::string_view choices, const ResolutionUnit& unit) {
  for (size_t pos = choices.find('*'); pos != std::string_view::npos;
       pos = choices.find('*', pos + 1)) {
    // Listings mark the choice of other options with "*" as well; those marks fail here and the
    // search moves on. "203dpi *300dpi" gives 300.
    if (const auto value = resolution_at(choices, pos + 1, unit)) return value;
  }
  return std::nullopt;
}

// Takes a quoted value up to the matching quote, spaces included: 'Label Printer 5' comes back
// whole. An unquoted value ends at the first white space.
std::optional<std::string> make_and_model_option(std::string_view options) {
  static constexpr std::string_view kName = "printer-make-and-model=";
  for (size_t pos = 0; pos < options.size(); ++pos) {
    if (!at_word_start(options, pos) || !has_word_at(options, pos, kName)) continue;
    const std::string_view rest = options.substr(pos + kName.size());
    if (!rest.empty() && (rest[0] == '\'' || rest[0] == '"')) {
      const size_t close = rest.find(rest[0], 1);
      if (close != std::string_view::npos) {
        if (close == 1) return std::nullopt;  // an empty value says nothing
        return std::string(rest.substr(1, close - 1));
      }
    }
    // The name with nothing behind it is no answer; a later occurrence may still carry a value.
    if (rest.empty() || is_space(rest[0])) continue;
    return std::string(first_word(rest));
  }
  return std::nullopt;
}

// The first line that has a value wins, whichever of the two labels it carries; a label with
// nothing after it is passed over.
std::optional<std::string> make_and_model_detail(std::string_view details) {
  static constexpr std::array<std::string_view, 2> kLabels = {"description:", "make and model:"};
  for (const auto line : ascii::lines(details)) {
    size_t begin = 0;
    while (begin < line.size() && is_space(line[begin])) ++begin;
    for (const auto label : kLabels) {
      if (!has_word_at(line, begin, label)) continue;
      const std::string_view value = trim(line.substr(begin + label.size()));
      if (!value.empty()) return std::string(value);
    }
  }
  return std::nullopt;
}

// The printer's name, "-" and digits at `pos`, standing alone: preceded by the start, white space
// or "(", followed by the end, white space or one of ").,;:". Returns the id's length.
size_t request_id_length_at(std::string_view s, size_t pos, std::string_view printer) {
  // For the printer "label", the text "(label-17)," gives 8, the length of "label-17". The check
  // of the character before keeps "big-label-17" from counting as a job of "label".
  if (pos > 0 && !is_space(s[pos - 1]) && s[pos - 1] != '(') return 0;
  if (s.substr(pos, printer.size()) != printer) return 0;
  size_t end = pos + printer.size();
  if (end >= s.size() || s[end] != '-') return 0;
  // Steps over the dash and remembers where the digits begin, so that "label-" without a number
  // can be told apart.
  const size_t digits = ++end;
  while (end < s.size() && is_digit(s[end])) ++end;
  if (end == digits) return 0;
  // This also separates queues whose names extend each other: in "label-2-17" the digits after
  // "label-" are followed by a dash, so the id is not taken for a job of "label".
  if (end < s.size() && !is_space(s[end]) &&
      std::string_view(").,;:").find(s[end]) == std::string_view::npos) {
    return 0;
  }
  return end - pos;
}

constexpr std::string_view kDefaultLead = "system default destination:";

// "printer NAME is idle.  enabled since ...", "printer NAME now printing NAME-17.  enabled ...",
// "printer NAME disabled since ... -", "printer NAME is holding new jobs.  enabled ...".
std::optional<std::pair<std::string_view, PrinterState>> printer_state_line(std::string_view line) {
  static constexpr std::string_view kLead = "printer ";
  static const std::array<std::pair<std::string_view, PrinterState>, 4> kForms = {{
      {" is idle.", PrinterState::idle},
      {" now printing ", PrinterState::printing},
      {" disabled since ", PrinterState::stopped},
      // Enabled, but new jobs wait instead of printing.
      {" is holding new jobs.", PrinterState::stopped},
  }};
  if (!line.starts_with(kLead)) return std::nullopt;
  const std::string_view name = first_word(line.substr(kLead.size()));
  const std::string_view rest = line.substr(kLead.size() + name.size());
  // The forms are compared right behind the name, so the same words further on in the line do not
  // count. "printer label now printing label-17." gives "label" and printing.
  for (const auto& [form, state] : kForms) {
    if (rest.starts_with(form)) return std::pair{name, state};
  }
  return std::nullopt;
}

// "NAME accepting requests since ..." or "NAME not accepting requests since ... -".
std::optional<std::pair<std::string_view, bool>> acceptance_line(std::string_view line) {
  const std::string_view name = first_word(line);
  const std::string_view rest = line.substr(name.size());
  if (rest.starts_with(" accepting requests since")) return std::pair{name, true};
  if (rest.starts_with(" not accepting requests since")) return std::pair{name, false};
  return std::nullopt;
}

}  // namespace

// Returns nullopt only when the output says that the scheduler is not running; empty output gives
// an empty list. Names are map keys, so each printer appears once and the list is sorted by name.
std::optional<PrinterList> printer_list(std::string_view lpstat_output) {
  std::optional<std::string> default_name;
  // Every queue has both a state line and an acceptance line; a name found in either counts.
  std::map<std::string, PrinterStatus, std::less<>> printers;
  // Finds the printer's entry or creates one, so state and acceptance lines may come in either
  // order. The reference stays valid because a std::map does not move its entries on insertion.
  const auto printer = [&](std::string_view name) -> PrinterStatus& {
    auto it = printers.find(name);
    if (it == printers.end()) it = printers.emplace(name, PrinterStatus{std::string(name)}).first;
    return it->second;
  };
  for (const auto line : ascii::lines(lpstat_output)) {
    // Has to look at the untrimmed line: trimming removes the indent that marks a detail.
    if (line.empty() || is_space(line[0])) continue;  // a detail of the line above
    const std::string_view text = trim(line);
    if (text == "scheduler is not running") return std::nullopt;
    if (text.starts_with(kDefaultLead)) {
      default_name = std::string(trim(text.substr(kDefaultLead.size())));
    } else if (const auto state = printer_state_line(text)) {
      printer(state->first).state = state->second;
    } else if (const auto accepts = acceptance_line(text)) {
      printer(accepts->first).accepting_jobs = accepts->second;
    }
  }
  PrinterList list;
  // Moves out the statuses but not the keys, so the look-up of the default below still works.
  for (auto& [name, status] : printers) list.printers.push_back(std::move(status));
  // A default that is not among the queues found is dropped, so default_printer names an entry of
  // the list whenever it is set.
  if (default_name && printers.contains(*default_name)) list.default_printer = default_name;
  return list;
}

// True when there is at least one non-blank line and all such lines end with this phrase. Empty
// text gives false, so CupsBackend::printer_list still treats a silent failure of lpstat as an
// error.
bool reports_no_destinations(std::string_view lpstat_error) {
  bool said = false;
  for (const auto line : ascii::lines(lpstat_error)) {
    const std::string_view text = trim(line);
    if (text.empty()) continue;
    if (!text.ends_with("No destinations added.")) return false;
    said = true;
  }
  return said;
}

std::optional<std::string> make_and_model(std::string_view default_options,
                                          std::string_view details) {
  // The default options outrank the details. CupsBackend passes empty details to find out whether
  // the options alone suffice.
  if (auto value = make_and_model_option(default_options)) return value;
  return make_and_model_detail(details);
}

// Leaves out values in dpmm on purpose of rank: in dpi() a dpi value from the choices beats a dpmm
// value from the options, so the choices still have to be read then.
std::optional<int> dpi_option(std::string_view default_options) {
  return resolution_option(default_options, kDotsPerInch);
}

// Values in dpi from either source come before values in dpmm. Options "resolution=8dpmm" with
// choices "*300dpi" give 300; without that choice they give 203.
std::optional<int> dpi(std::string_view default_options, std::string_view option_choices) {
  if (auto value = resolution_option(default_options, kDotsPerInch)) return value;
  if (auto value = chosen_resolution(option_choices, kDotsPerInch)) return value;
  if (auto value = resolution_option(default_options, kDotsPerMillimetre)) return value;
  return chosen_resolution(option_choices, kDotsPerMillimetre);
}

PrinterCapabilities capabilities(std::string_view details, std::string_view default_options,
                                 std::string_view option_choices) {
  return PrinterCapabilities{make_and_model(default_options, details),
                             dpi(default_options, option_choices)};
}

// Looks first for the phrase lp prints: "request id is label-17 (1 file(s))" gives "label-17",
// without comparing the printer's name. Failing that, it takes the first id of this printer
// standing alone anywhere in the text.
std::optional<std::string> request_id_from_output(std::string_view output,
                                                  std::string_view printer) {
  static constexpr std::string_view kLead = "request id is ";
  for (size_t pos = 0; pos + kLead.size() <= output.size(); ++pos) {
    if (!has_word_at(output, pos, kLead)) continue;
    const std::string_view after = output.substr(pos + kLead.size());
    if (after.empty() || is_space(after[0])) continue;
    std::string_view id = first_word(after);
    // Punctuation that ends a sentence is not part of the id: "label-17." becomes "label-17". A
    // word of nothing but punctuation is left empty, and the search goes on.
    while (!id.empty() && std::string_view(".,:;").find(id.back()) != std::string_view::npos) {
      id.remove_suffix(1);
    }
    if (!id.empty()) return std::string(id);
  }
  // With an empty name, a bare "-17" would pass for an id.
  if (printer.empty()) return std::nullopt;
  for (size_t pos = output.find(printer); pos != std::string_view::npos;
       pos = output.find(printer, pos + 1)) {
    if (const size_t length = request_id_length_at(output, pos, printer)) {
      return std::string(output.substr(pos, length));
    }
  }
  return std::nullopt;
}

std::set<std::string> listed_request_ids(std::string_view listing, std::string_view printer) {
  std::set<std::string> ids;
  for (const auto line : ascii::lines(listing)) {
    const std::string_view word = first_word(line);
    if (word.empty()) continue;
    // The id found must be the entire word, so "label-17," and jobs of other printers are left
    // out. A single word cannot contain the phrase with its spaces, so only the search by printer
    // name can answer here.
    if (request_id_from_output(word, printer) == word) ids.emplace(word);
  }
  return ids;
}

// Compares whole words, so "label-1" is not found in a listing that has only "label-17".
bool job_is_listed(std::string_view listing, std::string_view request_id) {
  const auto lines = ascii::lines(listing);
  return std::any_of(lines.begin(), lines.end(), [&](std::string_view line) {
    const std::string_view word = first_word(line);
    return !word.empty() && word == request_id;
  });
}

long long request_number(std::string_view request_id) {
  // The last dash counts because a printer's name may contain dashes: "label-2-17" gives 17.
  const size_t dash = request_id.rfind('-');
  if (dash == std::string_view::npos) return -1;
  unsigned long long number = 0;
  if (!ascii::parse_decimal(request_id.substr(dash + 1), number)) return -1;
  // Too large for the result type, so it is treated like an unreadable number. As -1 it ranks
  // below real ids when discover_request_id picks the highest.
  if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return -1;
  return static_cast<long long>(number);
}

// CupsBackend::submit_raw reports a job as certainly not queued on a true answer, so the wording
// is matched tightly. Text may precede it, as in: lp: Destination "label" is not accepting jobs.
// The message must come trimmed, since trailing white space would defeat the comparison with the
// tail.
bool is_stopped_queue_refusal(std::string_view lp_error) {
  static constexpr std::string_view kTail = "\" is not accepting jobs.";
  static constexpr std::string_view kHead = "Destination \"";
  if (!lp_error.ends_with(kTail)) return false;
  const std::string_view before = lp_error.substr(0, lp_error.size() - kTail.size());
  const size_t quote = before.rfind('"');
  // No quote before the name, or an empty name, is not the refusal looked for.
  if (quote == std::string_view::npos || quote + 1 == before.size()) return false;
  return before.substr(0, quote + 1).ends_with(kHead);
}

// Whether the text begins with the complaint of the tool `name`: its name, maybe with its
// folder ("/usr/bin/lp: ..."), then ": ".
bool said_by(std::string_view text, std::string_view name) {
  const size_t colon = text.find(": ");
  if (colon == std::string_view::npos) return false;
  const std::string_view program = text.substr(0, colon);
  return program == name ||
         (program.ends_with(name) && program[program.size() - name.size() - 1] == '/');
}

std::optional<LpRefusal> lp_refusal(std::string_view lp_error) {
  if (is_stopped_queue_refusal(lp_error)) return LpRefusal::not_accepting;
  // "lp: Too many active jobs.", "lp: Error - The printer or class does not exist."
  if (!said_by(lp_error, "lp")) return std::nullopt;
  if (lp_error.ends_with(": Too many active jobs.")) return LpRefusal::too_many_jobs;
  if (lp_error.ends_with(" The printer or class does not exist.")) {
    return LpRefusal::no_such_printer;
  }
  return std::nullopt;
}

std::optional<SchedulerFault> scheduler_fault(std::string_view tool_error) {
  const std::string text = ascii::to_lower(tool_error);
  if (text.find("unable to connect to server") != std::string::npos ||
      text.find("timed out") != std::string::npos) {
    return SchedulerFault::unreachable;
  }
  if (text.find("scheduler is not running") != std::string::npos) {
    return SchedulerFault::not_running;
  }
  return std::nullopt;
}

std::optional<FinishedJob> cancel_refusal(std::string_view cancel_error) {
  static constexpr std::string_view kLead = "Job #";
  static const std::array<std::pair<std::string_view, FinishedJob>, 4> kTails = {{
      {" is already completed", FinishedJob::completed},
      {" is already canceled", FinishedJob::cancelled},
      {" is already aborted", FinishedJob::aborted},
      {" does not exist.", FinishedJob::forgotten},
  }};
  if (!said_by(cancel_error, "cancel")) return std::nullopt;
  const size_t lead = cancel_error.find(kLead);
  if (lead == std::string_view::npos) return std::nullopt;
  size_t end = lead + kLead.size();
  const size_t digits = end;
  while (end < cancel_error.size() && is_digit(cancel_error[end])) ++end;
  if (end == digits) return std::nullopt;
  const std::string_view rest = cancel_error.substr(end);
  for (const auto& [tail, finished] : kTails) {
    if (rest.starts_with(tail)) return finished;
  }
  return std::nullopt;
}

std::string quoted_for_log(std::string_view text, size_t max_characters) {
  std::string out = "'";
  out += log::escaped(utf8::prefix(text, max_characters), log::LineFeeds::escaped);
  out += '\'';
  return out;
}

}  // namespace lumivexora::printing::cups
