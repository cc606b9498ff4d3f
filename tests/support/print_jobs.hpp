#pragma once

#include <string>
#include <string_view>

// Job ids and job requests for tests and benchmarks that print.
namespace lumivexora::test {

// A run id that passes the identifier rules.
inline constexpr char TEST_RUN_ID[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
inline constexpr char TSPL_TYPE[] = "application/vnd.lumivexora.tspl";

// A well-formed job id, the same for the same n in every run: "0000000n-4b5a-...".
std::string numbered_job_id(unsigned n);

// A well-formed job id that no other test program running beside this one makes (the process
// id is part of it), for tests that share one scheduler and its job history.
std::string job_id_of_this_process(unsigned n);

// "/v1/jobs/<job id>?runId=<TEST_RUN_ID>&printer=<printer>" (the printer as it is; test queues
// need no escaping).
std::string job_target(const std::string& job_id, std::string_view printer);

}  // namespace lumivexora::test
