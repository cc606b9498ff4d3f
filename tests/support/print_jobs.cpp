/*
 * Forms job ids and request targets of a fixed pattern for printing tests.
 */
#include "tests/support/print_jobs.hpp"

#include <unistd.h>

#include <cstdio>

namespace lumivexora::test {

std::string numbered_job_id(unsigned n) {
  char id[48];
  std::snprintf(id, sizeof id, "%08x-4b5a-4968-8776-a5b4c3d2e1f0", n);
  return id;
}

std::string job_id_of_this_process(unsigned n) {
  // Each process id starts a block of 4096 numbers, so n must stay below 4096.
  return numbered_job_id(static_cast<unsigned>(::getpid()) * 4096u + n);
}

std::string job_target(const std::string& job_id, std::string_view printer) {
  return "/v1/jobs/" + job_id + "?runId=" + TEST_RUN_ID + "&printer=" + std::string(printer);
}

}  // namespace lumivexora::test
