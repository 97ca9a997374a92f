// norvane: the command-line host of the automation object Norvane.TNorvane.
//
// Like any host it drives the object only through its dispatch interface, by member name;
// it links the platform library alone, never the component's own units.
#include <iostream>
#include <string>
#include <vector>

#include "cli/Check.h"
#include "cli/CommandLocale.h"
#include "cli/Options.h"
#include "platform/com/ComError.h"
#include "platform/vcl/MessageBox.h"

namespace {

// The component's message boxes become lines on standard error; a command never waits for
// a key.
vcl::MsgResult ConsoleBox(const vcl::MessageBoxRequest& r) {
    std::string text;
    text.reserve(r.text.size());
    for (size_t i = 0; i < r.text.size(); ++i)
        if (!(r.text[i] == '\r' && i + 1 < r.text.size() && r.text[i + 1] == '\n'))
            text += r.text[i];
    std::cerr << "norvane: окно сообщения" << (r.caption.empty() ? "" : " «" + r.caption + "»")
              << ": " << text << std::endl;
    return r.buttons == vcl::MsgButtons::Ok ? vcl::MsgResult::Ok : vcl::MsgResult::Cancel;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    nvcli::Options o;
    try {
        o = nvcli::ParseOptions(args);
    } catch (const nvcli::UsageError& e) {
        std::cerr << "norvane: " << e.what() << "\n\n" << nvcli::HelpText();
        return 2;
    }
    if (o.help) {
        std::cout << nvcli::HelpText(o.command);
        return 0;
    }
    vcl::SetMessageBoxHandler(ConsoleBox);
    try {
        // Before the object exists: the component reads the settings when a run starts.
        nvcli::ApplyCommandLocale(o.locale);
        if (o.command == "check") return nvcli::RunCheck(o);
        if (o.command == "info") return nvcli::RunInfo(o);
        if (o.command == "register" || o.command == "unregister") return nvcli::RunRegistration(o);
        return nvcli::RunMaintenance(o);
    } catch (const nvcli::UsageError& e) {
        std::cerr << "norvane: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "norvane: " << e.what() << "\n";
        return 1;
    }
}
