#include "platform/msxml/ValidityErrors.h"

#include <cstdlib>
#include <vector>

#include "platform/msxml/LibxmlSupport.h"

namespace msxml::detail {

namespace {

constexpr size_t kShownValueChars = 60;

// "{urn:x}name" -> "name": handlers work with local names.
std::string_view LocalOf(std::string_view name) {
    if (!name.empty() && name.front() == '{') {
        size_t close = name.find('}');
        if (close != std::string_view::npos) return name.substr(close + 1);
    }
    return name;
}

// The quoted name that follows `lead` in `text`, or "".
std::string_view QuotedAfter(std::string_view text, std::string_view lead, size_t* end = nullptr) {
    size_t at = text.find(lead);
    if (at == std::string_view::npos) return {};
    size_t begin = at + lead.size();
    size_t close = text.find('\'', begin);
    if (close == std::string_view::npos) return {};
    if (end) *end = close + 1;
    return text.substr(begin, close - begin);
}

// libxml2 begins its messages with "Element 'X': " or "Element 'X', attribute 'a': ".
struct Subject {
    std::string element;
    std::string attribute;
    std::string_view detail;  // what follows the subject
};

Subject SubjectOf(std::string_view message) {
    Subject s;
    s.detail = message;
    if (message.rfind("Element '", 0) != 0) return s;
    size_t end = 0;
    s.element = std::string(LocalOf(QuotedAfter(message, "Element '", &end)));
    std::string_view rest = message.substr(end);
    if (rest.rfind(", attribute '", 0) == 0) {
        size_t attrEnd = 0;
        s.attribute = std::string(LocalOf(QuotedAfter(rest, ", attribute '", &attrEnd)));
        rest = rest.substr(attrEnd);
    }
    if (rest.rfind(": ", 0) == 0) rest.remove_prefix(2);
    s.detail = rest;
    return s;
}

// The names in "Expected is ( A, B )." or "Expected is one of ( A, B ).", as local names.
std::vector<std::string> ExpectedNames(std::string_view message) {
    std::vector<std::string> names;
    size_t at = message.find("Expected is ");
    if (at == std::string_view::npos) return names;
    size_t open = message.find("( ", at);
    size_t close = message.find(" )", open == std::string_view::npos ? at : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return names;
    std::string_view list = message.substr(open + 2, close - open - 2);
    while (!list.empty()) {
        size_t comma = list.find(", ");
        std::string_view item = list.substr(0, comma);
        if (!item.empty()) names.emplace_back(LocalOf(item));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 2);
    }
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

// The facet named in "[facet 'pattern'] ...".
std::string FacetOf(std::string_view detail) {
    return std::string(QuotedAfter(detail, "[facet '"));
}

std::string_view AttributeValue(const ValidityScene& scene, std::string_view name) {
    if (!scene.attributes) return {};
    auto value = scene.attributes->getValueFromLocalName(name);
    return value ? *value : std::string_view{};
}

// "The value 'v' of element 'X'" or "The value 'v' of attribute 'a' of element 'X'".
// `showValue` false leaves the value out: "The value of element 'X'".
std::string ValueOf(const Subject& s, std::string_view value, bool showValue = true) {
    std::string text = "The value ";
    if (showValue) text += "'" + Abbreviate(value, kShownValueChars) + "' ";
    text += "of ";
    if (!s.attribute.empty()) text += "attribute '" + s.attribute + "' of ";
    return text + "element '" + s.element + "'";
}

// Handlers tell a wrong length from any other facet by the facet's name in the message; a
// value that spells one of those names must not make a pattern or an enumeration read as a
// wrong length.
bool NamesALengthFacet(std::string_view value) {
    return value.find("minLength") != std::string_view::npos ||
           value.find("maxLength") != std::string_view::npos;
}

// What an element that no loaded schema declares anywhere is called.
std::string NotDeclared(std::string_view element) {
    return "The element '" + std::string(element) + "' is used but not declared in the DTD/Schema.";
}

bool IsValueCode(int code) {
    switch (code) {
        case XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1:
        case XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_2:
        case XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_3:
        case XML_SCHEMAV_CVC_TYPE_3_1_1:
        case XML_SCHEMAV_CVC_TYPE_3_1_2:
        case XML_SCHEMAV_CVC_ATTRIBUTE_3:
        case XML_SCHEMAV_CVC_ELT_5_2_2_1:
        case XML_SCHEMAV_CVC_ELT_5_2_2_2_1:
        case XML_SCHEMAV_CVC_ELT_5_2_2_2_2:
        case XML_SCHEMAV_CVC_AU:
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_2_1:
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_2_3:
        case XML_SCHEMAV_VALUE: return true;
        default:
            return code >= XML_SCHEMAV_CVC_FACET_VALID && code <= XML_SCHEMAV_CVC_ENUMERATION_VALID;
    }
}

}  // namespace

TranslatedError TranslateValidityError(const xmlError& error, const ValidityScene& scene) {
    const std::string message = MessageOf(&error);
    Subject s = SubjectOf(message);
    if (s.element.empty()) s.element = std::string(scene.currentElement);
    const std::string_view value =
        !s.attribute.empty() ? AttributeValue(scene, s.attribute) : scene.elementText;

    TranslatedError out;
    out.subject = s.attribute.empty() ? s.element : s.element + "/@" + s.attribute;
    out.valueError = IsValueCode(error.code);

    switch (error.code) {
        case XML_SCHEMAV_ELEMENT_CONTENT: {
            // Two shapes: "This element is not expected. Expected is ( ... )." at the start of
            // the element in the wrong place, and "Missing child element(s). Expected is
            // ( ... )." at the end of the parent whose content is incomplete.
            const std::vector<std::string> expected = ExpectedNames(s.detail);
            if (s.detail.find("Missing child") != std::string_view::npos) {
                out.message =
                    "Content of element '" + s.element +
                    "' is incomplete according to the DTD/Schema. Expecting: " + Joined(expected) +
                    ".";
            } else if (scene.schemas && !scene.schemas->IsDeclared(s.element)) {
                out.message = NotDeclared(s.element);
            } else if (!expected.empty()) {
                out.message = "Element '" + s.element +
                              "' is unexpected according to content model of parent element '" +
                              std::string(scene.parentElement) +
                              "'. Expecting: " + Joined(expected) + ".";
            } else {
                out.message = "The element '" + s.element +
                              "' is unexpected according to content model of parent element '" +
                              std::string(scene.parentElement) + "': nothing more may stand there.";
            }
            out.code = com::E_FAIL;
            return out;
        }
        case XML_SCHEMAV_CVC_ELT_1:
            // No global declaration for the document element.
            out.code = com::E_FAIL;
            if (scene.schemas && !scene.schemas->IsDeclared(s.element)) {
                out.message = NotDeclared(s.element);
            } else {
                out.message = "Element '" + s.element +
                              "' is unexpected as the document element. Expecting: " +
                              (scene.schemas ? Joined(scene.schemas->globals) : std::string()) +
                              ".";
            }
            return out;
        case XML_SCHEMAV_CVC_TYPE_3_1_2:
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_2_1:
            // Text in an empty element is an invalid value (below); a child element in an
            // element of a simple type or of empty content is a misplaced element, as in one
            // of simple content.
            if (s.detail.rfind("Element content is not allowed", 0) != 0) break;
            [[fallthrough]];
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_2_2:
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_2_4:
            // A child element inside an element that holds a value (or inside an empty one):
            // the child is the element started last. The validator looks no further into it,
            // so a child that no schema declares is named as such here.
            out.code = com::E_FAIL;
            out.valueError = false;
            if (scene.schemas && !scene.schemas->IsDeclared(scene.currentElement)) {
                out.message = NotDeclared(scene.currentElement);
            } else {
                out.message = "The element '" + std::string(scene.currentElement) +
                              "' is unexpected according to content model of parent element '" +
                              s.element + "': it may hold no elements.";
            }
            return out;
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_4: {
            std::string attribute = Str(error.str1);
            if (attribute.empty())
                attribute = std::string(QuotedAfter(s.detail, "The attribute '"));
            attribute = std::string(LocalOf(attribute));
            out.code = com::E_FAIL;
            out.message = "Required attribute '" + attribute + "' of element '" + s.element +
                          "' is missing. Expecting: " + attribute + ".";
            out.subject = s.element + "/@" + attribute;
            return out;
        }
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_3_2_1:
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_3_2_2: {
            // An attribute the element's type does not declare: an unknown requisite, named the
            // way such an element would be.
            std::string attribute =
                s.attribute.empty() ? std::string(LocalOf(Str(error.str1))) : s.attribute;
            out.code = com::E_FAIL;
            out.message =
                "The element '" + attribute +
                "' is used but not declared in the DTD/Schema: it stands as an attribute of '" +
                s.element + "'.";
            return out;
        }
        case XML_SCHEMAV_CVC_LENGTH_VALID:
        case XML_SCHEMAV_CVC_MINLENGTH_VALID:
        case XML_SCHEMAV_CVC_MAXLENGTH_VALID: {
            // "The value has a length of '9'; this differs from the allowed length of '10'."
            // (the numbers travel in different fields for elements and attributes).
            const std::string actual(QuotedAfter(s.detail, "has a length of '"));
            size_t allowedAt = s.detail.find("allowed");
            const std::string allowed(allowedAt == std::string_view::npos
                                          ? std::string_view{}
                                          : QuotedAfter(s.detail.substr(allowedAt), "of '"));
            out.code = kErrFacetViolation;
            if (error.code == XML_SCHEMAV_CVC_LENGTH_VALID) {
                // An exact length is a minimum and a maximum at once: name the side that is
                // broken, so that the fault reads as a wrong length like the other two.
                const bool tooShort = std::strtol(actual.c_str(), nullptr, 10) <
                                      std::strtol(allowed.c_str(), nullptr, 10);
                out.message = ValueOf(s, value) + " violates the length constraint of '" + allowed +
                              "': its length is " + actual + ", " +
                              (tooShort ? "below the minLength" : "above the maxLength") + " of '" +
                              allowed + "' that it sets.";
            } else {
                const char* bound =
                    error.code == XML_SCHEMAV_CVC_MINLENGTH_VALID ? "minLength" : "maxLength";
                out.message = ValueOf(s, value) + " violates the " + bound + " constraint of '" +
                              allowed + "': its length is " + actual + ".";
            }
            return out;
        }
        default: break;
    }

    if (error.code >= XML_SCHEMAV_CVC_FACET_VALID &&
        error.code <= XML_SCHEMAV_CVC_ENUMERATION_VALID) {
        std::string facet = FacetOf(s.detail);
        if (facet.empty()) facet = "facet";
        // str1 holds the value for these facets when libxml2 has it.
        std::string shown = error.str1 ? Str(error.str1) : std::string(value);
        out.code = kErrFacetViolation;
        out.message = ValueOf(s, shown, !NamesALengthFacet(Abbreviate(shown, kShownValueChars))) +
                      " violates the " + facet + " constraint";
        if (error.str2 && error.code != XML_SCHEMAV_CVC_ENUMERATION_VALID)
            out.message += " of '" + Abbreviate(Str(error.str2), kShownValueChars) + "'";
        out.message += ".";
        return out;
    }
    if (error.code == XML_SCHEMAV_CVC_COMPLEX_TYPE_2_1 ||
        error.code == XML_SCHEMAV_CVC_COMPLEX_TYPE_2_3) {
        out.code = kErrInvalidValue;
        out.message = "Element '" + s.element + "' may not contain text: " + std::string(s.detail);
        return out;
    }
    if (out.valueError) {
        std::string shown = error.str1 ? Str(error.str1) : std::string(value);
        out.code = kErrInvalidValue;
        out.message = ValueOf(s, shown) + " is invalid according to its data type.";
        return out;
    }
    // Anything else the validator finds (identity constraints, xsi:type, nil, wildcards):
    // an invalid value, in libxml2's own words.
    out.code = kErrInvalidValue;
    out.message = message;
    return out;
}

}  // namespace msxml::detail
