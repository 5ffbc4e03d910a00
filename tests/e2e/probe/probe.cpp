// A small program on the GTK runtime for the end-to-end tests: one window, pages served from
// a folder on the shell's own origin, a handful of commands answered by fixed rules, and
// window updates driven from standard input. Everything it sees is printed to standard
// output, one JSON object a line.
//
//   ostrel-probe --identifier ID --assets DIR [--start-url URL] [--key KEY]
//                [--definition JSON] [--product NAME]
//
// The runtime's reports (a page view's new document, a window destroyed) are printed too.
// Page commands (calls with another key than KEY are dropped):
//   echo     resolves with what the runtime delivered (origin, labels, payload, headers)
//   fail     rejects with the payload
//   drop     drops the call                 lose   forgets the call without answering
//   later    resolves from another thread   emit   {id, value}: runCallback(id, value)
//   slow     {ms}: resolves from another thread after ms milliseconds
//   report   prints the payload             state  resolves with the window state
//   fatal    a fatal stop inside the hook (the process ends with 101)
// Standard input, one JSON object a line: {"do": "title", "text": ...},
//   {"do": "attention", "level": "critical" | "informational" | null},
//   {"do": "notify", "title": ..., "body": ...}, {"do": "eval", "script": ...},
//   {"do": "open", "uri": ...}, {"do": "state"}, {"do": "quit"}. Each is answered with
//   {"event": "done", "do": ...}; notify and open add "ok", and "error" when refused.

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/call_body.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/runtime_gtk.hpp"
#include "ostrel/window_definition.hpp"

namespace {

using nlohmann::json;

std::mutex out_mutex;

void emit(json event) {
  std::lock_guard lock(out_mutex);
  std::cout << event.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string json_literal(const std::string& text) { return json(text).dump(); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string mime_type(const std::string& path) {
  auto ends = [&](const char* suffix) {
    const std::string s(suffix);
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

json payload_json(const ostrel::Payload& payload) {
  if (const auto* value = std::get_if<json>(&payload)) return *value;
  return json{{"bytes", std::get<std::vector<std::uint8_t>>(payload)}};
}

std::optional<ostrel::AttentionLevel> level_from(const json& value) {
  if (value == "critical") return ostrel::AttentionLevel::Critical;
  if (value == "informational") return ostrel::AttentionLevel::Informational;
  return std::nullopt;
}

json state_json(const ostrel::WindowState& s) {
  return {{"title", s.title},
          {"focused", s.focused},
          {"minimized", s.minimized},
          {"maximized", s.maximized},
          {"visible", s.visible},
          {"resizable", s.resizable},
          {"decorated", s.decorated},
          {"inner_size", {s.inner_size.width, s.inner_size.height}},
          {"scale_factor", s.scale_factor}};
}

// A 32 × 32 window icon: a diagonal gradient, opaque.
std::vector<std::uint8_t> icon_pixels() {
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      auto* p = &pixels[static_cast<std::size_t>((y * 32 + x) * 4)];
      p[0] = static_cast<std::uint8_t>(x * 8);
      p[1] = static_cast<std::uint8_t>(y * 8);
      p[2] = 160;
      p[3] = 255;
    }
  }
  return pixels;
}

struct Options {
  std::string identifier;
  std::string assets;
  std::string start_url = "ostrel://localhost/";
  std::string key = "probe-key-0123456789";
  std::string definition = "{}";
  std::string product = "Ostrel Probe";
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--identifier") options.identifier = value;
    else if (name == "--assets") options.assets = value;
    else if (name == "--start-url") options.start_url = value;
    else if (name == "--key") options.key = value;
    else if (name == "--definition") options.definition = value;
    else if (name == "--product") options.product = value;
    else {
      std::cerr << "ostrel-probe: unknown option " << name << "\n";
      return 2;
    }
  }

  json definition_json = json::parse(options.definition, nullptr, false);
  if (definition_json.is_discarded()) {
    std::cerr << "ostrel-probe: --definition is not JSON\n";
    return 2;
  }
  if (!definition_json.contains("title")) definition_json["title"] = "Ostrel Probe";
  if (!definition_json.contains("width")) definition_json["width"] = 1200;
  if (!definition_json.contains("height")) definition_json["height"] = 760;
  if (!definition_json.contains("minWidth")) definition_json["minWidth"] = 900;
  if (!definition_json.contains("minHeight")) definition_json["minHeight"] = 600;
  auto definition = ostrel::window_definition_from_json(definition_json);
  if (!definition) {
    std::cerr << "ostrel-probe: " << definition.error().message << "\n";
    return 2;
  }

  const std::string bridge = read_file(OSTREL_PROBE_BRIDGE_JS);
  if (bridge.empty()) {
    std::cerr << "ostrel-probe: cannot read " << OSTREL_PROBE_BRIDGE_JS << "\n";
    return 2;
  }
  const std::string webview_label = definition->label;
  std::string init = replace_all(bridge, "__OSTREL_INVOKE_KEY__", json_literal(options.key));
  init = replace_all(init, "__OSTREL_WINDOW_LABEL__", json_literal(definition->label));
  init = replace_all(init, "__OSTREL_WEBVIEW_LABEL__", json_literal(webview_label));

  const std::vector<std::uint8_t> icon = icon_pixels();
  ostrel::AppContext context;
  context.config.identifier = options.identifier;
  auto runtime = ostrel::gtk_runtime_new(context);
  ostrel::Runtime* rt = runtime.get();
  ostrel::WindowId window = 0;

  ostrel::Runtime::Hooks hooks;
  hooks.on_ready = [&] {
    ostrel::WindowCreateRequest request;
    request.definition = &*definition;
    request.webview_label = webview_label;
    request.start_url = options.start_url;
    request.init_scripts = {init};
    request.icon = ostrel::IconImage{icon, 32, 32};
    request.application_id = options.identifier;
    auto created = rt->create_window(request);
    if (!created) {
      emit({{"event", "error"}, {"message", created.error().message}});
      rt->quit();
      return;
    }
    window = *created;
    emit({{"event", "ready"}, {"window", window}});
  };

  hooks.serve_asset = [&](std::string_view path) -> std::optional<ostrel::ServedAsset> {
    std::string file(path);
    if (file.empty() || file == "/") file = "/index.html";
    emit({{"event", "asset"}, {"path", std::string(path)}});
    if (file.find("..") != std::string::npos) return std::nullopt;
    const std::string full = options.assets + file;
    std::ifstream probe(full, std::ios::binary);
    if (!probe) return std::nullopt;
    ostrel::ServedAsset asset;
    asset.body = read_file(full);
    asset.mime_type = mime_type(file);
    return asset;
  };

  hooks.on_page_call = [&](ostrel::PageCall call) {
    const std::string key_state =
        !call.invoke_key ? "missing" : (*call.invoke_key == options.key ? "ok" : "wrong");
    emit({{"event", "call"},
          {"command", call.command},
          {"origin", call.origin},
          {"window", call.window},
          {"webview_label", call.webview_label},
          {"key", key_state}});
    if (key_state != "ok") {
      emit({{"event", "dropped"}, {"command", call.command}, {"origin", call.origin}});
      call.drop();
      return;
    }
    // The body is read as the shell reads it, once the key has let the call through.
    auto read = ostrel::read_call_payload(call.body);
    call.body = {};
    if (!read) {
      call.respond({false, read.error().message});
      return;
    }
    const json payload = payload_json(*read);
    const std::string& command = call.command;
    if (command == "echo") {
      json headers = json::object();
      for (const auto& [name, value] : call.headers) headers[name] = value;
      call.respond({true,
                    {{"command", call.command},
                     {"origin", call.origin},
                     {"window", call.window},
                     {"webview_label", call.webview_label},
                     {"payload", payload},
                     {"headers", headers}}});
    } else if (command == "fail") {
      call.respond({false, payload});
    } else if (command == "drop") {
      call.drop();
    } else if (command == "lose") {
      // The call goes out of scope unanswered.
    } else if (command == "later") {
      std::thread([call = std::move(call), payload] { call.respond({true, payload}); }).detach();
    } else if (command == "slow") {
      const int ms = payload.value("ms", 1000);
      std::thread([call = std::move(call), payload, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        call.respond({true, payload});
      }).detach();
    } else if (command == "emit") {
      const std::string script = "window.__OSTREL_INTERNALS__.runCallback(" +
                                 payload.value("id", json(0)).dump() + ", " +
                                 payload.value("value", json()).dump() + ")";
      rt->eval_script(call.window, script);
      call.respond({true, nullptr});
    } else if (command == "report") {
      emit({{"event", "report"}, {"origin", call.origin}, {"payload", payload}});
      call.respond({true, nullptr});
    } else if (command == "fatal") {
      ostrel::fatal_stop("the probe was asked to stop");
    } else if (command == "state") {
      auto state = rt->window_state(call.window);
      call.respond({true, state ? state_json(*state) : json()});
    } else {
      call.respond({false, "unknown command " + command});
    }
  };

  hooks.on_window_destroyed = [&](ostrel::WindowId id) {
    emit({{"event", "destroyed"}, {"window", id}});
  };

  hooks.on_document_committed = [&](ostrel::WindowId id) {
    emit({{"event", "committed"}, {"window", id}});
  };

  // Window updates from standard input, posted to the loop like any other thread would.
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      json command = json::parse(line, nullptr, false);
      if (command.is_discarded() || !command.is_object()) continue;
      const bool posted = rt->post([&, command] {
        const std::string what = command.value("do", "");
        json done = {{"event", "done"}, {"do", what}};
        if (what == "title") {
          rt->set_title(window, command.value("text", ""));
        } else if (what == "attention") {
          rt->request_user_attention(window, level_from(command.value("level", json())));
        } else if (what == "notify") {
          ostrel::DesktopNotification n;
          n.app_name = command.value("app_name", options.product);
          n.desktop_entry = command.value("desktop_entry", options.identifier);
          n.title = command.value("title", "");
          n.body = command.value("body", "");
          auto shown = rt->show_notification(std::move(n));
          done["ok"] = shown.ok();
          if (!shown) done["error"] = shown.error().message;
        } else if (what == "eval") {
          rt->eval_script(window, command.value("script", ""));
        } else if (what == "state") {
          auto state = rt->window_state(window);
          done["state"] = state ? state_json(*state) : json();
        } else if (what == "open") {
          auto opened = rt->open_uri(command.value("uri", ""));
          done["ok"] = opened.ok();
          if (!opened) done["error"] = opened.error().message;
        } else if (what == "quit") {
          rt->quit();
        }
        emit(done);
      });
      if (!posted) emit({{"event", "post-refused"}});
    }
  }).detach();

  auto ran = rt->run(std::move(hooks));
  if (!ran) {
    emit({{"event", "start-failed"}, {"error", ran.error().message}});
    std::cout.flush();
    std::_Exit(ostrel::kFatalExitCode);
  }
  const int code = *ran;
  // A post after the loop has ended is refused.
  const bool late_post = rt->post([] {});
  emit({{"event", "exit"}, {"code", code}, {"late_post_accepted", late_post}});
  std::cout.flush();
  std::_Exit(code);  // the stdin reader may still be blocked in getline
}
