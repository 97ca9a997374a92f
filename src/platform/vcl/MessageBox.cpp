#include "platform/vcl/MessageBox.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace vcl {
namespace {

std::mutex g_mutex;           // guards g_handler
MessageBoxHandler g_handler;  // empty: the console box

MsgResult DefaultAnswer(MsgButtons b) {
    return b == MsgButtons::Ok ? MsgResult::Ok : MsgResult::Cancel;
}

const char* KindText(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Error: return "Ошибка";
        case MsgIcon::Warning: return "Предупреждение";
        case MsgIcon::Information: return "Информация";
        case MsgIcon::None: break;
    }
    return "";
}

// CR LF (and a lone CR) become the console's line break.
std::string ConsoleLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

MsgResult ConsoleMessageBox(const MessageBoxRequest& r) {
    std::string head = r.caption;
    std::string kind = KindText(r.icon);
    if (!kind.empty()) head += head.empty() ? kind : " (" + kind + ")";
    std::string out;
    if (!head.empty()) out += "[" + head + "]\n";
    out += ConsoleLines(r.text);
    if (out.empty() || out.back() != '\n') out += '\n';

    const bool interactive = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
    if (interactive)
        out += r.buttons == MsgButtons::Ok ? "Нажмите Enter... "
                                           : "Enter - OK, другой ответ - Отмена: ";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    if (!interactive) return DefaultAnswer(r.buttons);

    std::string answer;
    if (!std::getline(std::cin, answer)) return DefaultAnswer(r.buttons);
    if (r.buttons == MsgButtons::Ok) return MsgResult::Ok;
    return answer.empty() || answer == "ok" || answer == "OK" ? MsgResult::Ok : MsgResult::Cancel;
}

MsgResult ShowMessageBox(const MessageBoxRequest& request) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_handler;
    }
    try {
        return handler ? handler(request) : ConsoleMessageBox(request);
    } catch (...) {
        // A host's handler that fails must not end the run that asked: the default answer.
        return DefaultAnswer(request.buttons);
    }
}

MsgResult ShowMessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                         MsgButtons buttons, unsigned helpContext) {
    return ShowMessageBox(
        MessageBoxRequest{std::string(text), std::string(caption), icon, buttons, helpContext});
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    MessageBoxHandler previous = std::move(g_handler);
    g_handler = std::move(handler);
    return previous;
}

MessageBoxRecorder::MessageBoxRecorder(MsgResult answer) : answer_(answer) {
    previous_ = SetMessageBoxHandler([this](const MessageBoxRequest& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back(r);
        return answer_;
    });
}

MessageBoxRecorder::~MessageBoxRecorder() { SetMessageBoxHandler(std::move(previous_)); }

std::vector<MessageBoxRequest> MessageBoxRecorder::Boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

std::size_t MessageBoxRecorder::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_.size();
}

void MessageBoxRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.clear();
}

}  // namespace vcl
