// The keyring form of the secrets (secret_store.hpp): items of the user's
// Secret Service, through libsecret. Loading libsecret maps and initialises
// GIO, GObject and libgcrypt before `main`, so this code is a module of its
// own, tarnwick-keyring.so, opened the first time a keyring is asked for
// (keyring.hpp); a process that keeps its secrets in the encrypted file, or
// has none, never loads it.
#include "util/keyring.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <vector>

#include "util/app_identifier.hpp"
#include "util/secret_store.hpp"

namespace tw::keyring {
namespace {

// The time a Secret Service has to answer a ping.
constexpr int kProbeTimeoutMs = 2000;

const SecretSchema& schema() {
  static const SecretSchema s = {"com.tarnwick.app.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"ref", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return s;
}

// Takes a GError's message and frees it.
std::string take_error(GError*& err) {
  std::string m = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  err = nullptr;
  return m;
}

// Whether the session bus offers a Secret Service that answers a ping at
// once (the caller has checked that there is a session bus).
bool keyring_reachable() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    take_error(err);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                            "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &err);
  g_object_unref(bus);
  if (!r) {
    take_error(err);
    return false;
  }
  g_variant_unref(r);
  return true;
}

std::optional<std::string> store(const std::string& scope_, const std::string& key, std::string_view plain,
                                 std::string& why) {
  GError* err = nullptr;
  // The same secret saved again keeps its item, so saving the settings
  // does not fill the keyring with copies.
  GList* items = secret_password_search_sync(
      &schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &err, "application", kAppIdentifier, "scope", scope_.c_str(), "key", key.c_str(), nullptr);
  if (err) take_error(err);
  std::optional<std::string> found;
  for (GList* l = items; l && !found; l = l->next) {
    auto* item = static_cast<SecretRetrievable*>(l->data);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
    if (!value) continue;
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    if (bytes && std::string_view(bytes, len) == plain) {
      GHashTable* attrs = secret_retrievable_get_attributes(item);
      if (auto* ref = static_cast<const char*>(g_hash_table_lookup(attrs, "ref"))) found = ref;
      g_hash_table_unref(attrs);
    }
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  if (found) return *found;

  gchar* uuid = g_uuid_string_random();
  std::string ref = uuid;
  g_free(uuid);
  const std::string label = "Tarnwick " + key;
  const std::string secret(plain);
  gboolean ok = secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                           &err, "application", kAppIdentifier, "scope", scope_.c_str(), "key",
                                           key.c_str(), "ref", ref.c_str(), nullptr);
  if (!ok) {
    why = take_error(err);
    return std::nullopt;
  }
  return ref;
}

std::string lookup(const std::string& ref) {
  GError* err = nullptr;
  // Looked up by reference alone: the uuid is unique, and a file moved to
  // another folder still finds its secret.
  gchar* secret =
      secret_password_lookup_sync(&schema(), nullptr, &err, "application", kAppIdentifier, "ref", ref.c_str(), nullptr);
  if (!secret) {
    if (err) throw SecretError("the keyring refused the secret: " + take_error(err));
    throw SecretError("the secret is missing from the keyring");
  }
  std::string plain = secret;
  secret_password_free(secret);
  return plain;
}

void retire(const std::string& scope_, const std::string& key, const std::string& keep) {
  GError* err = nullptr;
  GList* items = secret_password_search_sync(&schema(), SECRET_SEARCH_ALL, nullptr, &err, "application", kAppIdentifier,
                                             "scope", scope_.c_str(), "key", key.c_str(), nullptr);
  if (err) take_error(err);
  std::vector<std::string> others;
  for (GList* l = items; l; l = l->next) {
    GHashTable* attrs = secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(l->data));
    if (auto* ref = static_cast<const char*>(g_hash_table_lookup(attrs, "ref")); ref && keep != ref) {
      others.emplace_back(ref);
    }
    g_hash_table_unref(attrs);
  }
  g_list_free_full(items, g_object_unref);
  for (const auto& ref : others) {
    secret_password_clear_sync(&schema(), nullptr, &err, "application", kAppIdentifier, "ref", ref.c_str(), nullptr);
    if (err) take_error(err);
  }
}

}  // namespace
}  // namespace tw::keyring

extern "C" const tw::keyring::Calls* tarnwick_keyring_calls() {
  static const tw::keyring::Calls calls{tw::keyring::keyring_reachable, tw::keyring::store, tw::keyring::lookup,
                                        tw::keyring::retire};
  return &calls;
}
