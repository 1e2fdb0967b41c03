/*
 * Asks the desktop portal for a folder over a private D-Bus connection and blocks the calling
 * thread until an answer or a failure. The request goes out as a method call whose reply merely
 * names a request object; the user's choice comes later as a Response signal on that object, and
 * its first URI is decoded into a path. Calls share the table of loaded library functions and the
 * counter behind the request tokens, while the connection belongs to a single call.
 */
#include "portal.h"

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace kestro {
namespace {

// The libdbus functions used here, looked up once.
#define KESTRO_DBUS_FUNCTIONS(X)                                                                                    \
  X(dbus_error_init) X(dbus_error_free) X(dbus_connection_open_private) X(dbus_bus_register) X(dbus_connection_close) X(dbus_connection_unref)  \
  X(dbus_connection_set_exit_on_disconnect) X(dbus_bus_get_unique_name) X(dbus_bus_add_match)                     \
  X(dbus_message_new_method_call) X(dbus_message_unref) X(dbus_message_iter_init_append)                          \
  X(dbus_message_iter_append_basic) X(dbus_message_iter_open_container) X(dbus_message_iter_close_container)       \
  X(dbus_connection_send_with_reply_and_block) X(dbus_connection_read_write) X(dbus_connection_pop_message)       \
  X(dbus_message_is_signal) X(dbus_message_get_path) X(dbus_message_iter_init) X(dbus_message_iter_get_arg_type)  \
  X(dbus_message_iter_get_basic) X(dbus_message_iter_next) X(dbus_message_iter_recurse)                           \
  X(dbus_connection_get_is_connected)

struct dbusLib {
// The types come from the D-Bus header, but the functions are reached through these pointers, so
// the program needs no link to the library. The :: is needed because the member has the function's
// own name.
#define KESTRO_FIELD(n) decltype(&::n) n = nullptr;
  KESTRO_DBUS_FUNCTIONS(KESTRO_FIELD)
#undef KESTRO_FIELD
};

// The library, or null when the system has none.
const dbusLib* dbus() {
  // Set up on the first call, even with several threads calling. A failure is kept too: once null,
  // it stays null until the program ends.
  static const std::unique_ptr<dbusLib> lib = []() -> std::unique_ptr<dbusLib> {
    void* h = dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_LOCAL);
    if (!h) return nullptr;
    auto l = std::make_unique<dbusLib>();
// One missing function rejects the whole library, so callers test the table once and not each
// pointer.
#define KESTRO_LOAD(n)                                             \
  l->n = reinterpret_cast<decltype(&::n)>(dlsym(h, #n));           \
  if (!l->n) return nullptr;
    KESTRO_DBUS_FUNCTIONS(KESTRO_LOAD)
#undef KESTRO_LOAD
    return l;
  }();
  return lib.get();
}

// An error from a D-Bus call, with what was being done.
Error dbusError(const dbusLib& d, const std::string& context, DBusError& e) {
  // The text is copied before the error is freed, because e.message belongs to e.
  Error out = Error::make(context + ": " + (e.message ? e.message : "failed"));
  d.dbus_error_free(&e);
  return out;
}

// One entry of an a{sv} dictionary.
void addOption(const dbusLib& d, DBusMessageIter* dict, const char* key, int type, const char* sig, const void* v) {
  DBusMessageIter entry, variant;
  // The containers nest as entry, then variant, and must be closed in the reverse order before the
  // next option is added.
  d.dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  d.dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  d.dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig, &variant);
  // v is the address of the value, so for a string it points to a char pointer and not to the
  // characters.
  d.dbus_message_iter_append_basic(&variant, type, v);
  d.dbus_message_iter_close_container(&entry, &variant);
  d.dbus_message_iter_close_container(dict, &entry);
}

// The answer a Response signal carries: the first of its "uris" when the
// user chose (code 0), else nothing.
std::optional<std::string> chosen(const dbusLib& d, DBusMessage* m) {
  DBusMessageIter it;
  // A Response holds a number and then a dictionary of results. A message of another shape is
  // treated like a cancelled dialog.
  if (!d.dbus_message_iter_init(m, &it) || d.dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return {};
  dbus_uint32_t code = 1;
  d.dbus_message_iter_get_basic(&it, &code);
  if (code != 0 || !d.dbus_message_iter_next(&it) || d.dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return {};
  DBusMessageIter dict;
  for (d.dbus_message_iter_recurse(&it, &dict); d.dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       d.dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant, uris;
    d.dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    d.dbus_message_iter_get_basic(&entry, &key);
    // The iterator stands on the key; the step in this condition moves it to the value, which the
    // code below relies on.
    if (std::string(key) != "uris" || !d.dbus_message_iter_next(&entry)) continue;
    d.dbus_message_iter_recurse(&entry, &variant);
    if (d.dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) return {};
    d.dbus_message_iter_recurse(&variant, &uris);
    // An empty list has no string here, so it too gives nothing.
    if (d.dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return {};
    const char* uri = nullptr;
    d.dbus_message_iter_get_basic(&uris, &uri);
    // The URI's characters belong to the message. uriPath builds its own string from them, so the
    // caller may release the message afterwards.
    return uriPath(uri);
  }
  return {};
}

} // namespace

std::optional<std::string> uriPath(const std::string& uri) {
  if (!uri.starts_with("file://")) return std::nullopt;
  std::size_t at = uri.find('/', 7);  // past a host name, if any
  if (at == std::string::npos) return std::nullopt;
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  std::string out;
  for (std::size_t i = at; i < uri.size(); ++i) {
    // "%20" becomes 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it, as
    // in "50%" or "%zz", is kept as it stands.
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

Result<std::optional<std::string>> portalFolder(const std::string& title) {
  const dbusLib* lib = dbus();
  if (!lib) return std::unexpected(Error::make("no D-Bus library"));
  const dbusLib& d = *lib;
  DBusError err;
  d.dbus_error_init(&err);
  // The session bus where the environment names it, else where systemd keeps
  // it; never one started for the purpose. (libdbus's own lookup would also
  // keep the first address it read for the life of the process.)
  std::string address;
  // A variable that is set but empty counts as unset.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) address = a;
  else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && access((std::string(run) + "/bus").c_str(), F_OK) == 0)
    address = "unix:path=" + std::string(run) + "/bus";
  else return std::unexpected(Error::make("no session bus"));
  // A private connection is ours to close; a shared one must not be closed by its user.
  DBusConnection* bus = d.dbus_connection_open_private(address.c_str(), &err);
  if (!bus) return std::unexpected(dbusError(d, "session bus", err));
  // Losing the bus should end this wait with an error, not the whole process.
  d.dbus_connection_set_exit_on_disconnect(bus, false);
  // Closes and releases the connection on each return below. A private connection has to be closed
  // before its last reference goes.
  std::shared_ptr<DBusConnection> hold(bus, [&d](DBusConnection* c) {
    d.dbus_connection_close(c);
    d.dbus_connection_unref(c);
  });
  // Registering gives the connection its unique name, so it has to come before the name is read
  // and before any call is sent.
  if (!d.dbus_bus_register(bus, &err)) return std::unexpected(dbusError(d, "session bus", err));

  // The portal answers on a request object named after our connection and a
  // token of ours; listening there before asking catches even a quick answer.
  static std::atomic<int> asked{0};
  // Process 812 asking for the first time gets "kestro812_1"; the counter keeps two dialogs of one
  // process apart.
  const std::string token = "kestro" + std::to_string(getpid()) + "_" + std::to_string(++asked);
  const char* unique = d.dbus_bus_get_unique_name(bus);
  std::string sender = unique ? unique : "";
  // The unique name ":1.42" becomes "1_42", the form it takes in the request's path.
  sender.erase(0, sender.find_first_not_of(':'));
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  auto listen = [&](const std::string& path) {
    // Without an error argument this doesn't wait for the bus. Messages on one connection keep
    // their order, so the rule still arrives ahead of a call sent after it.
    d.dbus_bus_add_match(bus, ("type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + path + "'").c_str(), nullptr);
  };
  listen(request);

  DBusMessage* call = d.dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.FileChooser", "OpenFile");
  if (!call) return std::unexpected(Error::make("D-Bus: out of memory"));
  DBusMessageIter args, dict;
  d.dbus_message_iter_init_append(call, &args);
  const char* parent = "";
  const char* shown = title.c_str();
  const char* tok = token.c_str();
  // D-Bus booleans are 32 bits wide and read through their address, so a C++ bool would not do.
  const dbus_bool_t yes = true, no = false;
  d.dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  d.dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &shown);
  d.dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  addOption(d, &dict, "handle_token", DBUS_TYPE_STRING, "s", &tok);
  addOption(d, &dict, "directory", DBUS_TYPE_BOOLEAN, "b", &yes);
  // It has no parent window; the installer's window goes on running beside it.
  addOption(d, &dict, "modal", DBUS_TYPE_BOOLEAN, "b", &no);
  d.dbus_message_iter_close_container(&args, &dict);
  // The reply comes once the portal has accepted the request, so the default timeout doesn't limit
  // the user's time. Signals that arrive during this wait stay queued for the loop below.
  DBusMessage* reply = d.dbus_connection_send_with_reply_and_block(bus, call, DBUS_TIMEOUT_USE_DEFAULT, &err);
  d.dbus_message_unref(call);
  if (!reply) return std::unexpected(dbusError(d, "desktop portal", err));
  // Older portals name the request object themselves.
  std::string handle = request;
  DBusMessageIter out;
  if (d.dbus_message_iter_init(reply, &out) && d.dbus_message_iter_get_arg_type(&out) == DBUS_TYPE_OBJECT_PATH) {
    const char* p = nullptr;
    d.dbus_message_iter_get_basic(&out, &p);
    // Copied, because p points into the reply, which is released next.
    handle = p;
  }
  d.dbus_message_unref(reply);
  if (handle != request) listen(handle);
  // Added after the reply on purpose: if the call itself starts the portal, its name gains an
  // owner before this rule exists and isn't taken for the portal's end.
  d.dbus_bus_add_match(bus, "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                            "arg0='org.freedesktop.portal.Desktop'", nullptr);

  // The user takes as long as they take; a portal that goes away, or the
  // bus, ends the wait.
  while (d.dbus_connection_read_write(bus, 1000) && d.dbus_connection_get_is_connected(bus)) {
    // One read can bring several messages, so the queue is emptied before waiting again. Each
    // popped message is ours to release, on the returning paths as well.
    while (DBusMessage* m = d.dbus_connection_pop_message(bus)) {
      const char* path = d.dbus_message_get_path(m);
      if (d.dbus_message_is_signal(m, "org.freedesktop.portal.Request", "Response") && path &&
          (path == request || path == handle)) {
        std::optional<std::string> answer = chosen(d, m);
        d.dbus_message_unref(m);
        // An empty answer is still a success here: the user cancelled, which callers can tell from
        // an error.
        return answer;
      }
      if (d.dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
        d.dbus_message_unref(m);
        return std::unexpected(Error::make("desktop portal: it ended before answering"));
      }
      d.dbus_message_unref(m);
    }
  }
  return std::unexpected(Error::make("desktop portal: the session bus closed"));
}

} // namespace kestro
