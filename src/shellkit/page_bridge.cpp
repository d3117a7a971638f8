/*
 * Connects the WebKit side of a window to the decisions made in shellkit::web. install_page_bridge
 * registers two URI schemes and two hooks on the shell; whenever a web view is created, attach
 * injects the bridge script and connects the signal handlers. A page call enters through
 * on_message, is parsed and judged, and goes to a shell command or to the application's handler.
 * Its answer travels back through a PendingReply, which touches WebKit on the GTK thread however
 * the answer was produced.
 */
#include "shellkit/page_bridge.h"

#include "base/log.h"
#include "shellkit/file_body_stream.h"
#include "shellkit/main_thread.h"
#include "shellkit/opener.h"
#include "shellkit/shell_commands.h"
#include "shellkit/web/bridge.h"
#include "shellkit/web/navigation.h"
#include "shellkit/web/page_scheme.h"
#include "shellkit/web/page_server.h"
#include "shellkit/window_drop.h"

namespace shellkit {
namespace {

auto logger() { return base::log::get("shellkit::bridge"); }

// One instance is shared by the scheme handlers and the signal bindings, and lives as long as any
// of them. The shell is a plain pointer and must outlive them.
struct Bridge {
  Shell* shell;
  PageBridgeOptions options;
};

// The (bridge, window) pair a web view's signal handlers work with.
struct ViewBinding {
  std::shared_ptr<Bridge> bridge;
  // Not owned: the window has to stay valid for as long as its signals can fire.
  WebWindow* window;
};

// GLib calls this when a handler's closure goes away, by disconnection or with the object it was
// connected to.
void free_binding(gpointer data, GClosure*) { delete static_cast<ViewBinding*>(data); }

// Answers a scheme request from either kind of body: a file is streamed, while a text body is
// served from memory. The stream and the response are released at the end, as WebKit holds its own
// references for as long as it still reads.
void finish_request(WebKitURISchemeRequest* request, web::SchemeResponse response) {
  GInputStream* stream = nullptr;
  gint64 size = 0;
  if (response.file_body) {
    // The size has to be read before the next line moves the body away.
    size = static_cast<gint64>(response.file_body->size());
    stream = file_body_stream_new(std::move(response.file_body));
  } else {
    // The text moves to the heap because WebKit may read it after this function has returned. The
    // GBytes borrows it without a copy and deletes it with its last reference, which the stream
    // holds once ours is dropped.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

std::string request_path(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  return path ? path : "";
}

void serve_page_request(const Bridge& bridge, WebKitURISchemeRequest* request) {
  const auto& ctx = *bridge.options.context;
  finish_request(request, web::serve_page(*ctx.assets, request_path(request), ctx.config.content_security_policy));
}

void serve_asset_request(const Bridge& bridge, WebKitURISchemeRequest* request) {
  std::optional<std::string> range;
  // Without a Range header the optional stays unset, which tells serve_local_file that no part was
  // asked for.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  finish_request(request, web::serve_local_file(*bridge.options.asset_scope, request_path(request), range));
}

// Keeps a page's reply alive until its answer, which may come from another thread; answers on the GTK
// thread. A call that is dropped unanswered still settles the page's promise.
class PendingReply {
 public:
  // Takes its own references on the reply and the context, since the signal handler that lent them
  // returns before a late answer arrives.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    // Has to come before the references are dropped, because send still uses both objects.
    if (!answered_) send(web::bridge_error("the command gave no answer"));
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread.
  void send(const std::string& text) {
    // The first answer wins and later ones are ignored, so the destructor's fallback cannot follow
    // a real answer.
    if (answered_) return;
    answered_ = true;
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// Wraps the reply in a function that may be called from any thread. The text is built on the
// calling thread, and the sending is passed to the GTK thread. The returned function and the
// queued task share the PendingReply, so it lives until the last of them is gone; if none of them
// answered, its destructor does.
BridgeReply reply_on_main(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::shared_ptr<PendingReply>(new PendingReply(reply, context), [](PendingReply* p) {
    // The last owner may be a runtime thread: WebKit objects are let go on the GTK thread.
    run_on_main([p] { delete p; });
  });
  return [pending](bool ok, nlohmann::ordered_json value) {
    std::string text = ok ? web::bridge_answer(value) : web::bridge_error(value);
    run_on_main([pending, text = std::move(text)] { pending->send(text); });
  };
}

// Runs on the GTK thread for each message a page sends to the bridge handler. Returning TRUE tells
// WebKit that the reply is taken care of, also where the answer comes later.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  const Bridge& bridge = *binding->bridge;
  WebWindow& window = *binding->window;
  BridgeReply answer = reply_on_main(reply, jsc_value_get_context(message));
  // Returning here drops the last owner of the reply, so the page still gets the "gave no answer"
  // error.
  if (window.is_destroyed()) return TRUE;

  std::string text;
  // A message that is not a string goes to the parser as empty text.
  if (jsc_value_is_string(message)) {
    gchar* raw = jsc_value_to_string(message);
    text = raw ? raw : "";
    g_free(raw);
  }
  auto call = web::parse_bridge_call(text);
  if (!call) {
    answer(false, call.error());
    return TRUE;
  }
  // The calling window is the web view the message came from; the page's current address decides
  // whether it may call at all.
  const char* uri = webkit_web_view_get_uri(window.web_view());
  const auto& ctx = *bridge.options.context;
  auto decision = web::decide_page_call(ctx.permissions, call.value().cmd, window.label(), uri ? uri : "");
  switch (decision.kind) {
    case web::PageCallDecision::Kind::Refuse:
      logger()->warn("Refused {} from window {} at {}", call.value().cmd, window.label(), uri ? uri : "");
      answer(false, decision.refusal);
      break;
    case web::PageCallDecision::Kind::ShellCommand: {
      ShellCommandContext context{*bridge.shell, window, ctx, bridge.options.resource_dir, bridge.options.app_data_dir};
      // The answer can be moved here because nothing below needs it; the Dispatch case copies it
      // so that it can still answer when no handler takes the call.
      run_shell_command(context, call.value(), std::move(answer));
      break;
    }
    case web::PageCallDecision::Kind::Dispatch: {
      // Copied out first: app_call is moved into the handler, and the name is needed afterwards
      // for the error text.
      std::string name = call.value().cmd;
      AppCommandCall app_call{name, std::move(call.value().args), window.label(), answer};
      // A missing handler and one that returns false end the same way. A handler that returns true
      // has taken over the duty to answer.
      if (!bridge.options.app_commands || !bridge.options.app_commands(std::move(app_call)))
        answer(false, command_not_found(name));
      break;
    }
  }
  return TRUE;
}

// Judges navigations and requests for new windows. Other decisions, such as those about responses,
// return FALSE and are left to WebKit's default handling; TRUE means the decision was settled
// here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* binding = static_cast<ViewBinding*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  auto verdict = web::decide_navigation(binding->bridge->options.context->permissions, uri);
  // Pages open in their own window only: a request for a new window never creates one.
  if (verdict == web::NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Also reached by an allowed address that asked for a new window: it is ignored and logged as
  // refused, since its verdict is not OpenExternally.
  webkit_policy_decision_ignore(decision);
  if (verdict == web::NavigationVerdict::OpenExternally) {
    if (auto opened = opener::open_url(uri); !opened) logger()->warn("{}", opened.error());
  } else {
    // The address is cut to 200 bytes, which keeps a very long one, such as a data URI, from
    // flooding the log.
    logger()->warn("Refused navigation of window {} to {}", binding->window->label(), uri.substr(0, 200));
  }
  return TRUE;
}

// Waits for the commit because until then the old document is still in place, and a load that
// fails earlier leaves it there with its listeners.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners; the old page's ids mean nothing to it.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ViewBinding*>(data)->window->listeners() = web::EventListenerTable();
}

// Gives each connection a binding of its own, so free_binding can delete it without regard to the
// window's other handlers.
void connect(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<Bridge>& bridge,
             WebWindow& window) {
  g_signal_connect_data(instance, signal, callback, new ViewBinding{bridge, &window}, &free_binding, GConnectFlags(0));
}

// Prepares one new web view. The window's label is built into the injected script, so each window
// needs its own copy.
void attach(const std::shared_ptr<Bridge>& bridge, WebWindow& window) {
  WebKitUserContentManager* content = window.content_manager();
  std::string script = web::bridge_init_script(web::embedded_bridge_script(), window.label());
  // Injected at document start, so the bridge objects exist before the page's own scripts run, and
  // in the top frame alone, so embedded frames do not get them.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(web::kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  // The detail after "::" limits the signal to messages sent to this one handler name.
  const std::string signal = "script-message-with-reply-received::" + handler;
  connect(content, signal.c_str(), G_CALLBACK(&on_message), bridge, window);
  connect(window.web_view(), "decide-policy", G_CALLBACK(&on_decide_policy), bridge, window);
  connect(window.web_view(), "load-changed", G_CALLBACK(&on_load_changed), bridge, window);
  enable_window_drop(*bridge->shell, window);
}

}  // namespace

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

// Has to run before the first web view exists, because attach is reached through the creation
// hook. The callbacks capture the shared Bridge, which keeps the options alive after this function
// returns.
void install_page_bridge(Shell& shell, PageBridgeOptions options) {
  auto bridge = std::make_shared<Bridge>(Bridge{&shell, std::move(options)});
  shell.register_uri_scheme(std::string(web::kPageScheme),
                            [bridge](WebKitURISchemeRequest* request) { serve_page_request(*bridge, request); });
  shell.register_uri_scheme(std::string(web::kAssetScheme),
                            [bridge](WebKitURISchemeRequest* request) { serve_asset_request(*bridge, request); });
  shell.on_web_context_created([](WebKitWebContext* context) {
    // Our pages are a secure context: the web clipboard the main page falls back on exists only there.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(web::kPageScheme).c_str());
  });
  shell.on_web_view_created([bridge](WebWindow& window) { attach(bridge, window); });
}

}  // namespace shellkit
