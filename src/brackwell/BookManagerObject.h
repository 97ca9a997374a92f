// Brackwell.BookManager: the automation face of BookManager, called late-bound by member name.
//   cSprPath                      property: the folder of the books (a trailing "/" is normal)
//   OpenBook(file)                method → Boolean: opened (false: ErrMessage says why)
//   IsBookOpen(file)              method → Boolean
//   CloseBook(file)               method → Boolean true; a book that is not open is closed already
//   CreateBookIndex(file, tag, key expression)
//                                 method → Boolean: the tag is built into the book's .cdx
//   IndexSearch(file, tag, key, condition, flag, expression)
//                                 method → Boolean: found. The flag asks for an exact key (true)
//                                 or a partial one (false), see BookManager.h. When found and the
//                                 last argument is passed by reference, it receives the value of
//                                 the expression on the record (text, number or Boolean; a date as
//                                 YYYYMMDD); with an empty expression it is left as it is, and so
//                                 it is when nothing is found. A failing search raises.
//   ErrMessage                    method: the text of the last failure ("" after a success)
// Arguments may be passed by value or by reference.
#pragma once

#include <string>

#include "brackwell/BookManager.h"
#include "platform/com/Dispatch.h"

namespace brackwell {

class BookManagerObject final : public com::DispatchObject {
public:
    BookManagerObject();
    BookManager& Manager() { return manager_; }

protected:
    com::Variant InvokeMember(com::DISPID id, com::WORD kind, const com::DispArgs& args) override;

private:
    std::string_view ReadText(const com::DispArgs& args, size_t i);

    BookManager manager_;
    // IndexSearch's text arguments, kept between calls so that reading them allocates nothing
    // once they have grown, and a string that repeats is not converted again.
    struct TextArg {
        std::string utf8;
        std::u16string units;  // what utf8 was read from, when fromString
        bool fromString = false;
    };
    TextArg text_[6];  // by argument position; [4] is the flag
};

}  // namespace brackwell
