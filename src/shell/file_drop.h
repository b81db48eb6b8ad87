#pragma once

namespace zentoria::shell {

// Reports files dragged from other programs onto the view to the page as drag:enter, drag:over,
// drag:leave and drag:drop events; drags that start inside the page go on to the engine.
// `view` is the native WebKitWebView (main thread).
void connect_file_drops(void* view);

}  // namespace zentoria::shell
