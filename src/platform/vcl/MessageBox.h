// Modal message boxes.
//
// ShowMessageBox hands the box to the handler in force. The default handler is the console box:
// it writes the caption, the kind and the text to standard error; when standard input and
// standard error are both terminals it waits for the user (Enter), otherwise it returns at
// once with the default answer (Ok for an OK box, Cancel for an OK/Cancel box), so that a
// program run without a terminal is never blocked.
//
// A host or a test puts its own handler in place with SetMessageBoxHandler (for instance a
// desktop dialog, or a recorder that collects the boxes shown). Handlers are process-wide and
// thread-safe to swap; a handler runs on the caller's thread.
// Texts are UTF-8; CR LF line breaks in a text are shown as line breaks.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

enum class MsgIcon { None, Error, Warning, Information };
enum class MsgButtons { Ok, OkCancel };
// The values of the Windows dialog results, so they can be passed on unchanged.
enum class MsgResult { Ok = 1, Cancel = 2 };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    unsigned helpContext = 0;
};

using MessageBoxHandler = std::function<MsgResult(const MessageBoxRequest&)>;

// Shows the box through the handler in force and returns its answer. A handler that throws
// makes this return the default answer (Ok for Ok boxes, Cancel otherwise). Never throws.
MsgResult ShowMessageBox(std::string_view text, std::string_view caption = {},
                         MsgIcon icon = MsgIcon::None, MsgButtons buttons = MsgButtons::Ok,
                         unsigned helpContext = 0);
MsgResult ShowMessageBox(const MessageBoxRequest& request);

// Puts `handler` in place and returns the one in force before (an empty function stands for
// the console box). An empty `handler` restores the console box.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The console box itself, usable from a host's own handler.
MsgResult ConsoleMessageBox(const MessageBoxRequest& request);

// A handler that records every box and answers `answer`; it stays in place for the life of
// the object and the previous handler comes back after it. For tests and for hosts that
// collect messages instead of showing them.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(MsgResult answer = MsgResult::Ok);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    // Copies of the boxes shown so far, in order.
    std::vector<MessageBoxRequest> Boxes() const;
    std::size_t Count() const;
    void Clear();

private:
    MsgResult answer_;
    MessageBoxHandler previous_;
    mutable std::mutex mutex_;  // guards boxes_
    std::vector<MessageBoxRequest> boxes_;
};

}  // namespace vcl
