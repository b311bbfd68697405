// The command bridge: a frozen `window.falavia` injected before any page
// script, forwarding to a script message handler that dispatches through the
// command registry and answers with an envelope the shim unpacks.
#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/internal.h"

namespace falavia::shell {
namespace {

// Page side. Answers come back as a JSON text {"ok": result} or
// {"err": error}; a rejection carries the command's error value itself (a
// text), never an Error object. Channels are delivered through a hidden,
// read-only function on window.
//
// The message handler exists in every frame, so every call carries the key
// only this script holds: it runs in the top-level frame alone, and no frame
// of another origin (a sandboxed one included) can read into it. The key
// never enters an object or a function the page could have replaced: the
// intrinsics used are taken before any page script runs, and the message is
// a text this script puts together itself, the key after everything the
// page's own values turn into (a toJSON of theirs sees their arguments only).
constexpr const char* kShim = R"JS((() => {
  'use strict';
  const key = '@KEY@';
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const apply = Reflect.apply;
  const reject = Promise.reject.bind(Promise);
  const then = Promise.prototype.then;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const toText = String;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.falavia;
  if (!handler || window.falavia) return;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  const channelGet = Map.prototype.get;
  const channelSet = Map.prototype.set;
  let nextChannel = 1;
  defineProperty(window, '__falaviaDeliver', {
    value: (id, message) => {
      const onMessage = apply(channelGet, channels, [id]);
      if (!onMessage) return;
      try { onMessage(message); } catch (e) { console.error('channel handler failed:', e); }
    },
  });
  const errorText = (e) => (e && typeof e.message === 'string') ? e.message : toText(e);
  const invoke = (name, args) => {
    let message;
    try {
      const argsText = stringify(args === undefined ? null : args);
      message = '{"cmd":' + stringify(toText(name)) + ',"args":' +
        (typeof argsText === 'string' ? argsText : 'null') + ',"key":"' + key + '"}';
    } catch (e) {
      return reject(errorText(e));
    }
    return apply(then, post(message), [(reply) => {
      const answer = parse(reply);
      if (apply(hasOwn, answer, ['ok'])) return answer.ok;
      throw answer.err;
    }, (e) => { throw errorText(e); }]);
  };
  const channel = (onMessage) => {
    const id = nextChannel++;
    apply(channelSet, channels, [id, (m) => { if (typeof onMessage === 'function') onMessage(m); }]);
    return freeze({ id, toJSON: () => ({ __channel: id }) });
  };
  defineProperty(window, 'falavia', {
    value: freeze({ invoke, channel }),
    enumerable: true,
  });
})();
)JS";

// Keeps a reply and the script context alive until the answer is sent.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(static_cast<JSCContext*>(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

}  // namespace

struct Bridge {
  WebKitWebView* view;
  const app::AppDescription* description;
  commands::Registry* registry;
  std::string key;  // the shim's, for this process
  std::uint64_t page = 1;
  // Shared with channel senders that may outlive a page.
  std::shared_ptr<std::atomic<std::uint64_t>> current_page =
      std::make_shared<std::atomic<std::uint64_t>>(1);
};

namespace {

std::string envelope(const commands::Answer& a) {
  commands::Json j = commands::Json::object();
  if (a)
    j["ok"] = *a;
  else
    j["err"] = a.error();
  // ASCII-only output survives every hop unchanged.
  return j.dump(-1, ' ', true, commands::Json::error_handler_t::replace);
}

void answer(const std::shared_ptr<PendingReply>& pending, const commands::Answer& outcome) {
  const std::string text = envelope(outcome);
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
}

// Compares in time that does not depend on where the texts differ, so a
// frame that can time its calls learns nothing of the key.
// (The key's length is no secret: it is always 32.)
bool same_key(const std::string& given, const std::string& key) {
  if (given.size() != key.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < key.size(); i++)
    differ |= static_cast<unsigned char>(given[i] ^ key[i]);
  // Read through volatile so the compiler cannot stop at the first difference.
  const volatile unsigned char result = differ;
  return result == 0;
}

commands::Channel open_channel(Bridge* bridge, std::uint64_t id) {
  WebKitWebView* view = bridge->view;
  const std::uint64_t page = bridge->page;
  auto current = bridge->current_page;
  return commands::Channel(id, [view, page, current, id](const commands::Json& message) {
    std::string script = "window.__falaviaDeliver(" + std::to_string(id) + ", " +
                         message.dump(-1, ' ', true, commands::Json::error_handler_t::replace) + ");";
    post_to_main([view, page, current, script = std::move(script)] {
      // A message for a page that has gone has no one to go to.
      if (current->load() != page) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  commands::Reply reply_handle([pending](commands::Answer outcome) {
    post_to_main([pending, outcome = std::move(outcome)] { answer(pending, outcome); });
  });

  // Only the app's own pages may call the host.
  const char* uri = webkit_web_view_get_uri(bridge->view);
  if (uri == nullptr || !is_app_uri(*bridge->description, uri)) {
    reply_handle.reject("commands may only be called from the application's pages");
    return TRUE;
  }
  commands::Invocation invocation;
  try {
    g_autofree char* text = jsc_value_to_string(value);
    commands::Json message = commands::Json::parse(text);
    // Only the top-level page's shim knows the key; any other frame's call ends here.
    if (!message.is_object() || !message.contains("key") || !message["key"].is_string() ||
        !same_key(message["key"].get_ref<const std::string&>(), bridge->key)) {
      reply_handle.reject("commands may only be called from the application's pages");
      return TRUE;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) throw std::runtime_error("no command name");
    invocation.command = message["cmd"].get<std::string>();
    invocation.args = message.value("args", commands::Json());
  } catch (const std::exception&) {
    reply_handle.reject("invalid bridge message");
    return TRUE;
  }
  invocation.window = bridge->description->window.label;
  invocation.page = bridge->page;
  invocation.open_channel = [bridge](std::uint64_t id) { return open_channel(bridge, id); };
  bridge->registry->dispatch(std::move(invocation), reply_handle);
  return TRUE;
}

}  // namespace

Bridge* install_bridge(WebKitUserContentManager* manager, WebKitWebView* view,
                       const app::AppDescription& description, commands::Registry& registry) {
  auto* bridge = new Bridge{view, &description, &registry, {}};  // lives as long as the process
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != sizeof random) std::abort();  // never short for 16 bytes
  for (const unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    bridge->key += hex;
  }
  std::string shim = kShim;
  shim.replace(shim.find("@KEY@"), 5, bridge->key);
  WebKitUserScript* script = webkit_user_script_new(
      shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-with-reply-received::falavia", G_CALLBACK(on_message),
                   bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "falavia",
                                                                         nullptr);
  return bridge;
}

void bridge_page_changed(Bridge* bridge) {
  const std::uint64_t gone = bridge->page++;
  bridge->current_page->store(bridge->page);
  bridge->registry->page_gone(gone);
}

}  // namespace falavia::shell
