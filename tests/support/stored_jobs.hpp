#pragma once

#include <filesystem>
#include <string>

// What the job store of a data folder holds on disk, for tests that check what a restart finds.
namespace lumivexora::test {

// The snapshot text a restart would write from "jobs.json" and "jobs.log" of `data_dir`: both are
// loaded by a job store in a copy of the folder (so `data_dir` stays as it is) and folded. Old
// records are not aged out. Empty text when neither file exists.
std::string durable_jobs_text(const std::filesystem::path& data_dir);

// The bytes of "jobs.json" and "jobs.log" one after the other, to tell whether anything was
// written.
std::string job_files_bytes(const std::filesystem::path& data_dir);

}  // namespace lumivexora::test
