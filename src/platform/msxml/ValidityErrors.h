// Turns one error of libxml2's XSD validator into the code and the message that MSXML gives
// for the same fault, so that handlers written against MSXML's wording classify it as they
// would there. Internal to the MSXML stand-in.
//
// The four kinds a handler tells apart:
//   E_FAIL + "... Expecting: A, B."        an element or attribute is missing, or an element
//                                          stands where others were expected;
//   E_FAIL + "The element 'X' ..."        an element no schema declares, an attribute that is
//                                          not allowed, an element where nothing more may come;
//   kErrFacetViolation + "minLength"/"maxLength"   a value of the wrong length;
//   kErrFacetViolation / kErrInvalidValue  any other invalid value.
#pragma once

#include <libxml/xmlerror.h>

#include <string>
#include <string_view>

#include "platform/msxml/SchemaCache.h"
#include "platform/msxml/msxml.h"

namespace msxml::detail {

// What the reader knows when the error arrives.
struct ValidityScene {
    std::string_view currentElement;  // local name of the innermost open element
    std::string_view parentElement;   // local name of its parent ("" at the document element)
    std::string_view elementText;     // text gathered since the last element start or end
    const ISAXAttributes* attributes = nullptr;  // attributes of the element started last
    const CompiledSchemas* schemas = nullptr;
};

struct TranslatedError {
    HRESULT code = com::E_FAIL;
    std::string message;
    // Value errors come one per value: the reader drops later value errors about the same
    // `subject` ("element" or "element/@attribute") until the next parse event.
    bool valueError = false;
    std::string subject;
};

TranslatedError TranslateValidityError(const xmlError& error, const ValidityScene& scene);

}  // namespace msxml::detail
