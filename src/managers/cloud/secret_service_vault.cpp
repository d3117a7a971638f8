// The token in the Secret Service through libsecret's password calls. They run a private main context, so
// they may be called from any thread, the GTK thread included.
#include "managers/cloud/token_vault.h"

#include <libsecret/secret.h>

namespace velmar::cloud {
namespace {

const SecretSchema kSchema = {"app.velmar.CloudToken",
                              SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};
constexpr const char* kService = "velmar-cloud";

base::Error store_error(GError* error) {
  std::string text = "secret store: ";
  text += error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return base::err(text);
}

class SecretServiceVault final : public TokenVault {
 public:
  base::Result<std::optional<std::string>> lookup() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&kSchema, nullptr, &error, "service", kService, nullptr);
    if (error) return store_error(error);
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> token(secret);
    secret_password_free(secret);
    return token;
  }

  base::Status store(const std::string& token) override {
    GError* error = nullptr;
    if (!secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "Velmar Cloud", token.c_str(), nullptr, &error,
                                    "service", kService, nullptr))
      return store_error(error);
    return base::ok_status();
  }

  base::Status remove() override {
    GError* error = nullptr;
    // False without an error means there was no entry to remove.
    secret_password_clear_sync(&kSchema, nullptr, &error, "service", kService, nullptr);
    if (error) return store_error(error);
    return base::ok_status();
  }
};

}  // namespace

std::shared_ptr<TokenVault> make_secret_service_vault() { return std::make_shared<SecretServiceVault>(); }

}  // namespace velmar::cloud
