/*
 * Runs real system programs through run_command and checks what the child receives, what comes
 * back and what is left behind. Ordinary endings, including death by a signal, are returned as a
 * result, while a time-out or a program that cannot start is thrown. Tests that need to know
 * whether a process is gone let a shell script write its pid to a scratch file, then poll /proc
 * for a limited time. The helpers at the top serve those checks and the line-by-line comparison of
 * output.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_environment.hpp"

namespace lumivexora {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::ScratchDir;

// True while the process runs; a zombie nobody reaps (PID 1 in a container may not) counts as
// ended.
bool process_running(pid_t pid) {
  // Linux removes this entry once a process has been reaped, so failing to read it means the
  // process has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so the last ")" is the one to trust. In "42 (a) b) S 1" the state S stands two characters
  // after it.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// Killing is asynchronous for a moment; give the kernel a bounded chance to finish it.
bool ended_soon(pid_t pid) {
  return test::eventually([pid] { return !process_running(pid); }, 1s);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Keeps a last line that has no line feed; text ending in a line feed gains no empty line.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

TEST(RunCommand, ArgumentsWithShellCharacters_ArriveUnchanged) {
  const std::vector<std::string> tricky = {
      "two words", "'single'", "\"double\"", "$(id -u)", "`id`", "*", "a;b|c&d", "", "-n", "\\n"};
  // printf repeats its format until the arguments run out, so each argument gets its own line. The
  // brackets make the empty argument visible, as "[]".
  std::vector<std::string> arguments = {"/usr/bin/printf", "[%s]\n"};
  arguments.insert(arguments.end(), tricky.begin(), tricky.end());

  const CommandResult result = run_command(arguments);

  ASSERT_EQ(result.returncode, 0) << result.stderr_text;
  std::vector<std::string> expected;
  for (const auto& argument : tricky) expected.push_back("[" + argument + "]");
  EXPECT_EQ(lines_of(result.stdout_text), expected);
  EXPECT_EQ(result.stderr_text, "");
}

TEST(RunCommand, LocaleFromAgent_ReplacedByC) {
  ScopedEnv lang("LANG", "ru_RU.UTF-8");
  ScopedEnv all("LC_ALL", "ru_RU.UTF-8");
  ScopedEnv other("LUMIVEXORA_PROCESS_TEST", "kept");

  const CommandResult result = run_command({"/usr/bin/env"});

  const auto env = lines_of(result.stdout_text);
  // The count must be exactly 1: had the agent's entry stayed beside the new one, the tool could
  // pick up either.
  EXPECT_EQ(std::count(env.begin(), env.end(), "LC_ALL=C"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "LANG=C"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "LANG=ru_RU.UTF-8"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "LC_ALL=ru_RU.UTF-8"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "LUMIVEXORA_PROCESS_TEST=kept"), 1);
}

TEST(RunCommand, EnvironmentOverride_ReplacesVariableButNotLocale) {
  ScopedEnv server("CUPS_SERVER", "/agent/own.sock");

  // The caller's own variables replace inherited ones, but the C locale wins even over an explicit
  // LC_ALL.
  const CommandResult result = run_command(
      {"/usr/bin/env"}, 5s, {{"CUPS_SERVER", "/tmp/other.sock"}, {"LC_ALL", "ru_RU.UTF-8"}});

  const auto env = lines_of(result.stdout_text);
  EXPECT_EQ(std::count(env.begin(), env.end(), "CUPS_SERVER=/tmp/other.sock"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "CUPS_SERVER=/agent/own.sock"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "LC_ALL=C"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "LC_ALL=ru_RU.UTF-8"), 0);
}

TEST(RunCommand, MegabytesOnBothStreams_CapturedSeparatelyWithoutDeadlock) {
  // Standard error fills first: a runner reading one stream after the other would hang here.
  const std::string script =
      "head -c 3000000 /dev/zero | tr '\\000' e >&2; "
      "head -c 5000000 /dev/zero | tr '\\000' o; "
      "exit 3";

  const CommandResult result = run_command({"/bin/sh", "-c", script}, 30s);

  EXPECT_EQ(result.returncode, 3);
  EXPECT_EQ(result.stdout_text, std::string(5000000, 'o'));
  EXPECT_EQ(result.stderr_text, std::string(3000000, 'e'));
}

TEST(RunCommand, ExitStatusAndSignal_ReportedNotThrown) {
  EXPECT_EQ(run_command({"/bin/sh", "-c", "exit 7"}).returncode, 7);
  // Death by a signal is reported as the negated signal number, which keeps it apart from exit
  // codes. $$ is the shell's own pid.
  EXPECT_EQ(run_command({"/bin/sh", "-c", "kill -TERM $$"}).returncode, -SIGTERM);
}

TEST(RunCommand, HangingChildWithGrandchild_BothKilledAtTimeout) {
  ScratchDir dir;
  const auto pid_file = dir / "grandchild.pid";
  // The background sleep inherits the shell's output pipes, and wait keeps the shell alive.
  // Killing just the shell would leave the sleep running with those pipes open.
  const std::string script = "sleep 60 & echo $! > '" + pid_file.string() + "'; echo $$; wait";

  const auto started = std::chrono::steady_clock::now();
  try {
    run_command({"/bin/sh", "-c", script}, 300ms);
    FAIL() << "no time-out";
  } catch (const CommandTimeout&) {
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;

  std::ifstream pid_in(pid_file);
  pid_t grandchild = -1;
  ASSERT_TRUE(pid_in >> grandchild) << "the script did not start its grandchild";
  // Well below the 60 seconds of the sleep, so the call cannot have waited for it to finish, yet
  // wide enough for a slow machine.
  EXPECT_LT(elapsed, 10s);
  EXPECT_TRUE(ended_soon(grandchild)) << "grandchild " << grandchild << " survived";
}

TEST(RunCommand, ChildClosingOutputButRunning_TimesOut) {
  ScratchDir dir;
  const auto pid_file = dir / "child.pid";
  // Both streams reach end of file at once while the process lives on, so end of output must not
  // be taken for the end of the child. The last exec keeps the pid that was written, as sleep
  // replaces the shell.
  const std::string script =
      "echo $$ > '" + pid_file.string() + "'; exec >/dev/null 2>&1; exec sleep 60";

  EXPECT_THROW(run_command({"/bin/sh", "-c", script}, 300ms), CommandTimeout);

  std::ifstream pid_in(pid_file);
  pid_t child = -1;
  ASSERT_TRUE(pid_in >> child);
  EXPECT_TRUE(ended_soon(child));
}

TEST(RunCommand, ProgramThatCannotStart_ThrowsOperatingSystemError) {
  ScratchDir dir;
  const auto not_executable = dir / "script.sh";
  test::write_file(not_executable, "#!/bin/sh\necho hi\n");
  // One program is missing and the other is a file without execute permission. Each failure must
  // reach the caller with its own error code and the program's name, not as an exit status.
  const struct {
    std::string program;
    int error;
  } cases[] = {{"/nonexistent/lumivexora-tool", ENOENT}, {not_executable.string(), EACCES}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    try {
      run_command({c.program, "--version"});
      ADD_FAILURE() << "started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
      EXPECT_NE(std::string(e.what()).find(c.program), std::string::npos);
    }
  }
}

TEST(RunCommand, InvalidUtf8Output_DecodedWithReplacement) {
  // The doubled backslash leaves \377 for printf to expand into the byte FF, which is invalid in
  // UTF-8; the Cyrillic letters after it are valid and must pass unchanged.
  const CommandResult result =
      run_command({"/usr/bin/printf", "a\\377b \xd0\x9f\xd1\x80\xd0\xb8\n"});

  // The literal is split because "b" is a hex digit and would be read as part of \xBD.
  EXPECT_EQ(result.stdout_text,
            "a\xEF\xBF\xBD"
            "b \xd0\x9f\xd1\x80\xd0\xb8\n");
}

TEST(RunCommand, AgentDescriptors_NotInheritedByTheTool) {
  const int inheritable = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, like a plain socket
  // Numbers 0 to 2 are the child's own standard streams and would be open in any case, which would
  // make the probe meaningless.
  ASSERT_GE(inheritable, 3);
  const std::string probe =
      "test -e /proc/$$/fd/" + std::to_string(inheritable) + " && echo inherited || echo closed";

  const CommandResult result = run_command({"/bin/sh", "-c", probe});
  ::close(inheritable);

  EXPECT_EQ(result.stdout_text, "closed\n");
}

TEST(RunCommand, NoInput_ReadsEndOfFileImmediately) {
  // Without arguments cat copies its input until end of file, so an input left open would end in a
  // time-out after 5 seconds.
  const CommandResult result = run_command({"/bin/cat"}, 5s);

  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.stdout_text, "");
}

}  // namespace
}  // namespace lumivexora
