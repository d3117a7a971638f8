/*
 * Answers WebKit automation sessions with one labelled window of the shell. Enabling hooks the
 * creation of a web context; that context's automation-started signal then describes the
 * application to the session and connects the handler that hands over the web view. One shared
 * record of shell, label, product and version serves all the callbacks.
 */
#include "shellkit/automation.h"

#include "base/log.h"

#include <cstdio>

namespace shellkit {
namespace {

struct Automation {
  Shell* shell;
  std::string label;
  std::string product;
  std::string version;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* a = static_cast<Automation*>(data);
  WebWindow* window = a->shell->window(a->label);
  if (!window) return nullptr;
  base::log::get("shellkit")->info("Automation session attached to window {}", a->label);
  return window->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  Automation* a = static_cast<std::shared_ptr<Automation>*>(data)->get();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, a->product.c_str());
  // Parts that sscanf cannot read stay 0: "1.4" gives 1, 4, 0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(a->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), a);
}

}  // namespace

void enable_automation(Shell& shell, const std::string& label, const std::string& product, const std::string& version) {
  if (!shell.automation()) return;
  auto automation = std::make_shared<Automation>(Automation{&shell, label, product, version});
  shell.on_web_context_created([automation](WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The signal handler owns a heap copy of the shared pointer, which the closure's destroy
    // notify deletes once the handler is disconnected or the context goes away.
    g_signal_connect_data(
        context, "automation-started", G_CALLBACK(&on_automation_started), new std::shared_ptr<Automation>(automation),
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Automation>*>(p); }, GConnectFlags(0));
  });
}

}  // namespace shellkit
