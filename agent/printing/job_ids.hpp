#pragma once

#include <string>
#include <string_view>

// The identifier rules of print jobs, each applied to the whole value.
namespace lumivexora::printing {

// 8 hexadecimal digits, "-", then 27 to 40 hexadecimal digits or "-" (a canonical UUID fits);
// letter case ignored. Throws agent::InvalidInput "Некорректный номер задания".
void validate_job_id(std::string_view job_id);
// The same rule for run ids: "Некорректный номер набора".
void validate_run_id(std::string_view run_id);
// 1 to 128 characters of valid UTF-8, none a control character, DEL, "/" or "#":
// "Некорректный принтер".
void validate_printer_name(std::string_view printer);

// The one spelling of a job id: ids equal ignoring letter case are one job.
std::string job_key(std::string_view job_id);

}  // namespace lumivexora::printing
