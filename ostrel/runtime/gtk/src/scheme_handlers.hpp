#pragma once
// The two URI schemes of the shell on a WebKit web context:
//   ostrel://localhost/...  the shell's own content, served by the asset hook;
//   ipc://localhost/<cmd>   the script bridge: every request becomes one PageCall.
// Every scheme request is finished on every path, dropped calls included.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/runtime.hpp"
#include "task_queue.hpp"

namespace ostrel {

// What the scheme handlers need of the runtime; called on the loop thread.
class SchemeHost {
 public:
  struct ViewIdentity {
    WindowId window = 0;
    std::string webview_label;
  };

  virtual ~SchemeHost() = default;
  virtual std::optional<ViewIdentity> view_identity(WebKitWebView* view) = 0;
  virtual void deliver_page_call(PageCall call) = 0;
  virtual std::optional<ServedAsset> serve_asset(std::string_view path) = 0;
  virtual std::shared_ptr<TaskQueue> task_queue() = 0;
};

// Registers both schemes on the context, with the security manager's flags they need.
// The host must outlive the context's use.
void register_shell_schemes(WebKitWebContext* context, SchemeHost* host);

}  // namespace ostrel
