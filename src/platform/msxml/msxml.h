// The MSXML stand-in: a streaming SAX reader with XSD validation and a schema collection,
// built over libxml2 (its push parser, with the XSD validator plugged into the stream).
//
// What it provides:
//   - SAXXMLReader: reads a local file and calls a content handler and an error handler
//     synchronously, in document order, on the calling thread;
//   - XMLSchemaCache: the schema collection the reader validates against;
//   - the interfaces the handlers implement and the locator and attribute list they read.
//
// What a caller may rely on:
//   - Texts are UTF-8 whatever the file's encoding (windows-1251 and UTF-8 input are converted
//     as the XML declaration says). A std::string_view handed to a handler is valid only for
//     the duration of that call.
//   - Each contiguous run of character data (entity and character references expanded, CDATA
//     sections included) reaches `characters` as ONE call, however the file's buffers split it.
//     Runs are delivered just before the next event of another kind (an element start or end,
//     a processing instruction, the document end); comments are no events and do not end a
//     run. Whitespace between elements is character data too.
//   - A validation error found at an element's start tag reaches the error handler after that
//     element's `startElement`; one found at its end tag (an invalid value, missing children)
//     arrives before its `endElement`. So a handler that tracks the open element sees the
//     element the error is about.
//   - Every error reaches the error handler with a code and a message of MSXML's form:
//       E_FAIL, "... Expecting: A, B."                 a missing or misplaced element (content
//                                                       model) with the names that would fit;
//       E_FAIL, "The element 'X' is used but not declared in the DTD/Schema."
//                                                       an element no loaded schema declares;
//       kErrFacetViolation, naming "minLength" or "maxLength"
//                                                       a value of the wrong length;
//       kErrFacetViolation / kErrInvalidValue           any other invalid value;
//       fatalError with a kErrXml* code                  the file is not well-formed, is not in
//                                                       the encoding it declares, cannot be
//                                                       read, nests too deep, or refers to
//                                                       outside resources.
//     At most one value error is reported for one element value or attribute value.
//   - The locator's line and column (1-based) are those of the parse position when the event
//     or the error occurred, also when the handler reads them after the reader has moved on
//     (read-ahead, below).
//   - With "exhaustive-errors" the parse goes on after a validation error; without it the
//     first validation error ends the parse and parseURL returns its code. A fatal error
//     always ends the parse.
//   - A handler method that returns a failing HRESULT stops the parse at once; parseURL then
//     returns that code (E_OUTOFMEMORY for a handler that raises std::bad_alloc, E_UNEXPECTED
//     for any other exception). No further callback is made.
//   - With "read-ahead" (on unless switched off) libxml2 and the validator read the document on
//     a thread of their own, at most one batch of a few thousand events ahead of the handlers;
//     what they read past a handler's failure is dropped. The handlers see exactly the calls,
//     texts, positions and results they see without it.
//   - The input is outside data: no DTD and no external entity a file names is ever loaded,
//     nothing touches the network, and libxml2's limits against entity expansion and huge
//     nodes stay on. A file that names an external DTD or declares an external entity gets a
//     fatal error.
//   - Memory does not grow with the size of the file. Elements nest at most 256 deep: the start
//     tag of a 257th open element is a fatal error (kErrXmlLimit). A start tag has at most 256
//     attributes (namespace declarations included): one with more is a fatal error
//     (kErrXmlLimit) before any of it is parsed; the events before it are delivered. A document
//     uses at most 65536 distinct names (elements, attributes, prefixes): the start tag that
//     brings the next one is a fatal error (kErrXmlLimit). Only a regular
//     file is read (links followed): a FIFO, a device or a folder is kErrResourceNotFound, and the
//     reader never waits on one.
//   - When memory runs out, in libxml2 or in a handler (std::bad_alloc), the parse ends with
//     E_OUTOFMEMORY: a fatal error with that code when there is still room to report it.
//
// Threads: a reader and the handlers it calls belong to the thread that calls parseURL (with
// read-ahead only libxml2 runs on another thread, and it calls no handler). One collection may
// be shared by readers of several threads once no more schemas are added.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/com.h"

namespace msxml {

using com::HRESULT;

// ---- codes ---------------------------------------------------------------------------------
// A value invalid according to its data type (not a number, not a date, text where none is
// allowed).
constexpr HRESULT kErrInvalidValue = static_cast<HRESULT>(0xC00CE183u);
// A value that breaks a facet of its type: length, minLength, maxLength, pattern, enumeration,
// digits, bounds. The message names the facet.
constexpr HRESULT kErrFacetViolation = static_cast<HRESULT>(0xC00CE184u);
// Fatal errors.
constexpr HRESULT kErrXmlSyntax = static_cast<HRESULT>(0xC00CE501u);       // not well-formed
constexpr HRESULT kErrXmlEncoding = static_cast<HRESULT>(0xC00CE502u);     // bytes not of the
                                                                           // declared encoding
constexpr HRESULT kErrXmlTruncated = static_cast<HRESULT>(0xC00CE503u);    // ends too early
constexpr HRESULT kErrXmlForbidden = static_cast<HRESULT>(0xC00CE504u);    // names an external
                                                                           // DTD or entity
constexpr HRESULT kErrXmlLimit = static_cast<HRESULT>(0xC00CE505u);        // entity expansion,
                                                                           // node size or depth
                                                                           // limit
constexpr HRESULT kErrXmlNotXml = static_cast<HRESULT>(0xC00CE506u);       // no document element
constexpr HRESULT kErrSchemaUnusable = static_cast<HRESULT>(0xC00CE507u);  // the schemas do not
                                                                           // compile together
// The file cannot be opened or read (as URL monikers report it).
constexpr HRESULT kErrResourceNotFound = static_cast<HRESULT>(0x800C0005u);

// ---- what handlers read ----------------------------------------------------------------------

// The position of the current event or error.
class ISAXLocator {
public:
    virtual int lineNumber() const = 0;    // 1-based; 0 when there is no position (no file)
    virtual int columnNumber() const = 0;  // 1-based, in characters; 0 when there is none

protected:
    ~ISAXLocator() = default;
};

// The attributes of one start tag, in document order, without namespace declarations.
// Indexes count from 0; an index out of range gives an empty text.
class ISAXAttributes {
public:
    virtual int length() const = 0;
    virtual std::string_view getLocalName(int index) const = 0;
    virtual std::string_view getQName(int index) const = 0;
    virtual std::string_view getURI(int index) const = 0;
    virtual std::string_view getValue(int index) const = 0;
    // The index of the first attribute with this local name, or -1.
    virtual int getIndexFromLocalName(std::string_view localName) const = 0;
    // The value of the first attribute with this local name, or nothing.
    virtual std::optional<std::string_view> getValueFromLocalName(
        std::string_view localName) const = 0;

protected:
    ~ISAXAttributes() = default;
};

// ---- what handlers implement -----------------------------------------------------------------

class ISAXContentHandler {
public:
    virtual ~ISAXContentHandler() = default;
    // Called once before startDocument; the locator lives until parseURL returns.
    virtual HRESULT putDocumentLocator(ISAXLocator* locator) = 0;
    virtual HRESULT startDocument() = 0;
    virtual HRESULT endDocument() = 0;
    virtual HRESULT startPrefixMapping(std::string_view prefix, std::string_view uri) = 0;
    virtual HRESULT endPrefixMapping(std::string_view prefix) = 0;
    virtual HRESULT startElement(std::string_view namespaceUri, std::string_view localName,
                                 std::string_view qName, const ISAXAttributes& attributes) = 0;
    virtual HRESULT endElement(std::string_view namespaceUri, std::string_view localName,
                               std::string_view qName) = 0;
    virtual HRESULT characters(std::string_view text) = 0;
    // Never called by this reader (whitespace arrives through `characters`, as in MSXML).
    virtual HRESULT ignorableWhitespace(std::string_view text) = 0;
    virtual HRESULT processingInstruction(std::string_view target, std::string_view data) = 0;
    // Never called by this reader: an undeclared entity is a fatal error.
    virtual HRESULT skippedEntity(std::string_view name) = 0;
};

class ISAXErrorHandler {
public:
    virtual ~ISAXErrorHandler() = default;
    // `message` comes in as the reader's text; a handler may replace it.
    virtual HRESULT error(ISAXLocator* locator, std::string& message, HRESULT code) = 0;
    virtual HRESULT fatalError(ISAXLocator* locator, std::string& message, HRESULT code) = 0;
    // Never called by this reader; kept for handlers written against the interface.
    virtual HRESULT ignorableWarning(ISAXLocator* locator, std::string& message, HRESULT code) = 0;
};

// ---- the schema collection -------------------------------------------------------------------

class XMLSchemaCache {
public:
    virtual ~XMLSchemaCache() = default;
    // Loads and compiles the XSD at `location` (a local path or a file: URL; runs of "/" are
    // read as one) for `namespaceUri` ("" for a schema without target namespace). A schema
    // added again for the same namespace replaces the earlier one. A file that cannot be read
    // or does not compile: a failing HRESULT, the collection unchanged, and the thread's error
    // text (com::TakeErrorText) saying why.
    virtual HRESULT add(std::string_view namespaceUri, std::string_view location) = 0;
    // The number of namespaces with a schema.
    virtual int length() const = 0;
};

// ---- the reader ------------------------------------------------------------------------------

class SAXXMLReader {
public:
    virtual ~SAXXMLReader() = default;
    // "schema-validation", "exhaustive-errors", "preserve-system-identifiers" (all off at
    // first), and "read-ahead" (on at first). Any other name: E_INVALIDARG.
    virtual HRESULT putFeature(std::string_view name, bool value) = 0;
    virtual HRESULT getFeature(std::string_view name, bool& value) const = 0;
    // "schemas": the collection to validate against (it is read at every parseURL, so schemas
    // added later take part). A null collection switches validation off again. Any other name,
    // or a collection not made by CreateXMLSchemaCache40: E_INVALIDARG.
    virtual HRESULT putProperty(std::string_view name, std::shared_ptr<XMLSchemaCache> value) = 0;
    // The reader holds the handler until it is replaced or the reader is destroyed.
    virtual HRESULT putContentHandler(std::shared_ptr<ISAXContentHandler> handler) = 0;
    virtual HRESULT putErrorHandler(std::shared_ptr<ISAXErrorHandler> handler) = 0;
    virtual std::shared_ptr<ISAXContentHandler> getContentHandler() const = 0;
    virtual std::shared_ptr<ISAXErrorHandler> getErrorHandler() const = 0;
    // Parses and (when validation is on and the collection holds a schema) validates the local
    // file `path` (a path or a file: URL). S_OK when the document was read to its end, also
    // when validation errors were reported with exhaustive errors on; otherwise the failing
    // code: a handler's failing result, the fatal error's code, or the first validation
    // error's code without exhaustive errors. Not re-entrant for one reader.
    virtual HRESULT parseURL(std::string_view path) = 0;
};

std::unique_ptr<SAXXMLReader> CreateSAXXMLReader40();
std::shared_ptr<XMLSchemaCache> CreateXMLSchemaCache40();

}  // namespace msxml
