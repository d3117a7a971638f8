/*
 * Sorts the addresses a window is asked to open into three verdicts: load, hand to the system, or
 * refuse. A second test covers how a window's page becomes such an address.
 */
#include "shellkit/web/navigation.h"

#include <gtest/gtest.h>

using namespace shellkit::web;

TEST(Navigation, OnlyOurPagesLoadAndWebAddressesGoToTheBrowser) {
  const auto table = build_permission_table();
  // The host must match as a whole: "localhost.example.com" starts like our own but is refused. Of
  // the "about:" addresses only the blank page loads, and files served under "asset:" cannot
  // become a page.
  const std::pair<const char*, NavigationVerdict> rows[] = {
      {"velmar://localhost/", NavigationVerdict::Allow},
      {"velmar://localhost/src/overlay/index.html", NavigationVerdict::Allow},
      {"about:blank", NavigationVerdict::Allow},
      {"https://example.com/help", NavigationVerdict::OpenExternally},
      {"http://example.com/", NavigationVerdict::OpenExternally},
      {"mailto:someone@example.com", NavigationVerdict::OpenExternally},
      {"data:text/html,<script>alert(1)</script>", NavigationVerdict::Refuse},
      {"file:///etc/passwd", NavigationVerdict::Refuse},
      {"javascript:alert(1)", NavigationVerdict::Refuse},
      {"velmar://localhost.example.com/", NavigationVerdict::Refuse},
      {"velmar://other/", NavigationVerdict::Refuse},
      {"asset://localhost/%2Ftmp%2Fa.wav", NavigationVerdict::Refuse},
      {"about:srcdoc", NavigationVerdict::Refuse},
  };
  for (const auto& [uri, verdict] : rows) EXPECT_EQ(decide_navigation(table, uri), verdict) << uri;
}

TEST(Navigation, PageAddressesOfTheWindows) {
  EXPECT_EQ(page_url("/"), "velmar://localhost/");
  // A relative page gains the slash after the host, while "/" does not get a second one.
  EXPECT_EQ(page_url("src/overlay/index.html"), "velmar://localhost/src/overlay/index.html");
}
