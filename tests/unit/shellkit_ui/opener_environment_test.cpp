// The application opened for an address runs with the user's environment, not with the variables this
// program set for itself. Runs in a process of its own (as every test of the suite does): the folders of the
// desktop's application list are read once per process.
#include "base/user_environment.h"
#include "shellkit/opener.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Opener, TheOpenedApplicationGetsTheUsersEnvironment) {
  test_support::TempDir dir;
  const auto data = dir.path() / "data";
  const auto config = dir.path() / "config";
  const auto mark = dir.path() / "opened";
  const auto handler = dir.path() / "handler.sh";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  std::ofstream(handler) << "#!/bin/sh\necho \"${VELMAR_TEST_ENGINE_ONLY-absent} $VELMAR_TEST_USERS_CHOICE $1\" > '"
                         << mark.string() << ".tmp' && mv '" << mark.string() << ".tmp' '" << mark.string() << "'\n";
  ::chmod(handler.c_str(), 0755);
  std::ofstream(data / "applications" / "velmar-test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Handler\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/velmar-test;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/velmar-test=velmar-test-handler.desktop\n";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir.path() / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir.path() / "none").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::setenv("VELMAR_TEST_USERS_CHOICE", "mine", 1);
  ::unsetenv("VELMAR_TEST_ENGINE_ONLY");
  base::set_for_this_process("VELMAR_TEST_ENGINE_ONLY", "1");
  base::set_for_this_process("VELMAR_TEST_USERS_CHOICE", "engine");

  auto opened = shellkit::opener::open_url("velmar-test:page");
  ASSERT_TRUE(opened) << opened.error();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  std::ifstream in(mark);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "absent mine velmar-test:page\n");
}

}  // namespace
