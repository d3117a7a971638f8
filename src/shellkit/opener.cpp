/*
 * Turns paths into file URIs and hands URLs to the user's default application through GIO. Both
 * functions turn GLib's error into a base error and free what GLib allocated before they return.
 */
#include "shellkit/opener.h"

#include "base/user_environment.h"

#include <gio/gio.h>

namespace shellkit::opener {

base::Result<std::string> file_uri(const std::filesystem::path& path) {
  if (!path.is_absolute()) return base::err("not an absolute path: " + path.string());
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string why = error ? error->message : "invalid path";
    g_clear_error(&error);
    return base::err(why);
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

base::Status open_url(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return base::err("not an absolute URL: " + url);
  g_free(scheme);
  // The application opened runs with the user's environment, not with what this program set for itself.
  GAppLaunchContext* context = g_app_launch_context_new();
  // A variable with a user value gets that value back; one without is removed, since the user's
  // environment did not have it.
  for (const auto& [name, user_value] : base::variables_set_for_this_process()) {
    if (user_value)
      g_app_launch_context_setenv(context, name.c_str(), user_value->c_str());
    else
      g_app_launch_context_unsetenv(context, name.c_str());
  }
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (!opened) {
    std::string why = error ? error->message : "no application";
    g_clear_error(&error);
    return base::err("cannot open " + url + ": " + why);
  }
  return base::ok_status();
}

}  // namespace shellkit::opener
